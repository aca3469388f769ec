// Functions taken from a library opened at run time, and what is said when
// the library or a name in it is not there.
#include "platform/RuntimeLibrary.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST(RuntimeLibrary, ResolvesTheNamedLibrarysFunctionsOrNamesWhatIsMissing)
{
    RuntimeLibrary libc("c", 6);
    decltype(&::getpid) getpid = nullptr;
    libc.resolve(getpid, "getpid");
    ASSERT_NE(getpid, nullptr);
    EXPECT_EQ(getpid(), ::getpid());
    EXPECT_EQ(libc.error(), QString());

    // A name missing: that one is reported, and nothing resolves after it.
    decltype(&::getpid) missing = &::getpid;
    libc.resolve(missing, "quillfen_no_such_function");
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(libc.error(), QStringLiteral("libc.so.6 has no quillfen_no_such_function"));
    libc.resolve(getpid, "getppid");
    EXPECT_EQ(getpid, nullptr);
    EXPECT_EQ(libc.error(), QStringLiteral("libc.so.6 has no quillfen_no_such_function"));

    // A library that is not there.
    RuntimeLibrary absent("quillfen-absent", 3);
    EXPECT_TRUE(absent.error().startsWith(QStringLiteral("Cannot load library libquillfen-absent.so.3: ")))
        << absent.error().toStdString();
    decltype(&::getpid) none = &::getpid;
    absent.resolve(none, "getpid");
    EXPECT_EQ(none, nullptr);
}
