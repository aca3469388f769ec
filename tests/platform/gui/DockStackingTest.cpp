// The stacking watch on a real X server (Xvfb): a window kept above docks, in
// a process of its own, and docks and other windows made here with xcb.
#include "support/X11Probe.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace
{

class DockStacking : public X11ProbeTest
{
protected:
    void SetUp() override
    {
        const QByteArray first = startProbe(QStringLiteral("1024x768x24"), QStringLiteral(DOCK_STACKING_PROBE));
        ASSERT_FALSE(m_display.isEmpty());
        ASSERT_EQ(xcb_connection_has_error(m_connection), 0);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const QList<QByteArray> fields = first.split(' ');
        ASSERT_EQ(fields.size(), 2);
        m_kept = xcb_window_t(fields[0].toULongLong());
        ASSERT_EQ(fields[1], "1") << "the watch does not run on X11";
        ASSERT_TRUE(waitUntil([&] { return position(m_kept) >= 0; }));
    }

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    // An override-redirect window of the given type (none: no type), mapped on top.
    xcb_window_t mapWindow(const char *type)
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        const uint32_t overrideRedirect = 1;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 270, 1024, 30, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                          &overrideRedirect);
        if (type) {
            const xcb_atom_t value = atom(type);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                                32, 1, &value);
        }
        xcb_map_window(m_connection, window);
        xcb_flush(m_connection);
        return window;
    }

    void raise(xcb_window_t window)
    {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(m_connection);
    }

    // The window's place in the root's stack, 0 at the bottom; -1 when not there.
    int position(xcb_window_t window)
    {
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        int found = -1;
        if (tree) {
            const xcb_window_t *children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
                if (children[i] == window)
                    found = i;
        }
        std::free(tree);
        return found;
    }
    bool keptAbove(xcb_window_t other) { return position(m_kept) > position(other); }

    xcb_window_t m_root = 0;
    xcb_window_t m_kept = 0;
};

TEST_F(DockStacking, AKeptWindowGoesBackAboveADockThatMapsOrRaisesItselfOverIt)
{
    const xcb_window_t panel = mapWindow("_NET_WM_WINDOW_TYPE_DOCK");
    EXPECT_TRUE(waitUntil([&] { return keptAbove(panel); })) << position(m_kept) << " " << position(panel);

    raise(panel);
    EXPECT_TRUE(waitUntil([&] { return keptAbove(panel); })) << position(m_kept) << " " << position(panel);

    // A second panel, as a restarted tint2 maps one per screen.
    const xcb_window_t second = mapWindow("_NET_WM_WINDOW_TYPE_DOCK");
    EXPECT_TRUE(waitUntil([&] { return keptAbove(second) && keptAbove(panel); }));
}

TEST_F(DockStacking, AnyOtherWindowMappedAboveStaysAbove)
{
    // A lock screen or a notification is no dock: the watch leaves it on top.
    const xcb_window_t other = mapWindow(nullptr);
    const xcb_window_t notification = mapWindow("_NET_WM_WINDOW_TYPE_NOTIFICATION");
    ASSERT_FALSE(keptAbove(other));
    QThread::msleep(1500);
    EXPECT_FALSE(keptAbove(other));
    EXPECT_FALSE(keptAbove(notification));
    EXPECT_EQ(m_probe.state(), QProcess::Running);
}

} // namespace
