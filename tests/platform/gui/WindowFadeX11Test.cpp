// Fades on a real X server (Xvfb), in a process of their own: what the server
// is sent, step by step, and how often the fading process's event loop wakes.
#include "support/X11Probe.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace
{

class WindowFadeX11 : public X11ProbeTest
{
protected:
    void SetUp() override
    {
        const QByteArray first = startProbe(QStringLiteral("640x480x24"), QStringLiteral(WINDOW_FADE_PROBE));
        if (m_display.isEmpty())
            GTEST_SKIP() << "no Xvfb here";
        ASSERT_EQ(xcb_connection_has_error(m_connection), 0);
        const char *name = "_NET_WM_WINDOW_OPACITY";
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        ASSERT_NE(reply, nullptr);
        m_atom = reply->atom;
        std::free(reply);
        m_window = xcb_window_t(first.toULongLong());
        ASSERT_NE(m_window, 0u);
    }

    uint32_t opacity()
    {
        xcb_get_property_reply_t *r = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, m_window, m_atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        uint32_t value = 0;
        if (r && xcb_get_property_value_length(r) == 4)
            value = *static_cast<uint32_t *>(xcb_get_property_value(r));
        std::free(r);
        return value;
    }

    // Starts the probe's next fade and samples the opacity the server holds
    // until the probe reports how often its event loop woke meanwhile, and
    // how often the stepping thread woke after the fade's end.
    std::vector<uint32_t> runFade(int &wakes, long *stepperWakesAfterEnd = nullptr)
    {
        std::vector<uint32_t> seen{opacity()};
        m_probe.write("go\n");
        m_probe.waitForBytesWritten(1000);
        QElapsedTimer clock;
        clock.start();
        while (!m_probe.canReadLine() && clock.elapsed() < 10000) {
            m_probe.waitForReadyRead(5);
            seen.push_back(opacity());
        }
        seen.push_back(opacity());
        const QList<QByteArray> counts =
            m_probe.canReadLine() ? m_probe.readLine().simplified().split(' ') : QList<QByteArray>();
        wakes = counts.size() == 3 ? counts[0].toInt() : -1;
        if (stepperWakesAfterEnd && counts.size() == 3)
            *stepperWakesAfterEnd = counts[2].toLong() - counts[1].toLong();
        return seen;
    }

    xcb_atom_t m_atom = XCB_ATOM_NONE;
    xcb_window_t m_window = 0;
};

// Qt's and the stepper's encoding of an opacity.
constexpr uint32_t encoded(double opacity)
{
    return uint32_t(opacity * 0xffffffffu + 0.5);
}

} // namespace

TEST_F(WindowFadeX11, StepsReachTheServerWithoutWakingTheEventLoopAndATakeOverGoesOnFromTheLastStep)
{
    int wakes = -1;
    long stepperWakesAfterEnd = -1;
    const std::vector<uint32_t> in = runFade(wakes, &stepperWakesAfterEnd);
    ASSERT_GE(wakes, 0) << "the probe did not finish its fade";
    EXPECT_EQ(in.back(), encoded(1));
    // About ten steps in the second, all upwards...
    EXPECT_GE(std::set<uint32_t>(in.begin(), in.end()).size(), 8u);
    for (std::size_t i = 1; i < in.size(); ++i)
        EXPECT_GE(in[i], in[i - 1]) << "sample " << i;
    // ...and the event loop woke for the start and the end, not for each.
    EXPECT_LT(wakes, 10);
    // The stepping thread rests once the last step is shown.
    EXPECT_EQ(stepperWakesAfterEnd, 0);

    // Down from 1, taken over by a fade to 0.5 at about 0.7: no jump back up.
    const std::vector<uint32_t> out = runFade(wakes);
    ASSERT_GE(wakes, 0) << "the probe did not finish its fades";
    EXPECT_EQ(out.back(), encoded(0.5));
    for (std::size_t i = 1; i < out.size(); ++i)
        EXPECT_LE(out[i], out[i - 1]) << "sample " << i;

    m_probe.write("go\n");
    EXPECT_TRUE(m_probe.waitForFinished(5000));
}
