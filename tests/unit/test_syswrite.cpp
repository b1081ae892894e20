// Formatted writes to sys.stderr: through the stream object, or straight to the C stream.
#include "excfixture.h"
#include "gcfixture.h"

#include <string>

namespace {

// Checks where OvSys_WriteStderr sends its text: to the write method of sys.stderr, cut at 1000
// characters, or uncut to the C stream if there is no such object or its write fails. Neither
// route may disturb the caller's exception state.
class SysWrite : public ExcTest {};

TEST_F(SysWrite, StreamObjectGetsAtMostAThousandCharacters)
{
    std::string long_text(1500, 'x');
    {
        gcfix::StderrCapture err(interp);
        OvErr_SetString(OvExc_ValueError, "kept");
        OvSys_WriteStderr("%s", long_text.c_str());
        // Of 1500 characters the first 1000 arrive, then the marker; a text of exactly 1000, tried
        // below, gets no marker.
        EXPECT_EQ(err.text, std::string(1000, 'x') + "... truncated");
        EXPECT_EQ(error(), "ValueError: kept");
        err.text.clear();
        OvSys_WriteStderr("%Id %p|", (Ov_ssize_t)-5, (void *)0x1234);
        EXPECT_EQ(err.text, "-5 0000000000001234|");
        err.text.clear();
        std::string exact(1000, 'y');
        OvSys_WriteStderr("%s", exact.c_str());
        EXPECT_EQ(err.text, exact);
    }

    // Without sys.stderr the whole text goes to the C stream.
    testing::internal::CaptureStderr();
    OvSys_WriteStderr("%s|%d", long_text.c_str(), 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), long_text + "|7");
}

TEST_F(SysWrite, FailingStreamFallsBackToTheCStream)
{
    gcfix::StderrCapture err(interp);
    OvObject *broken = gcfix::attrs("write", callfix::fn([](OvObject *) -> OvObject * {
        OvErr_SetString(OvExc_IOError, "broken");
        return nullptr;
    }));
    // This replaces the capturing stream, so the write raises IOError, which must not stay pending
    // afterwards.
    OvDict_SetItemString(interp->sysdict, "stderr", broken);
    Ov_DECREF(broken);
    testing::internal::CaptureStderr();
    OvSys_WriteStderr("gc: %s\n", "done");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "gc: done\n");
    EXPECT_EQ(OvErr_Occurred(), nullptr);
}

}  // namespace
