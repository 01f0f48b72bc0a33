/*
** The error sink under a view that can show windows (the scripted view):
** with an owner a box is shown and nothing is written; without one (the
** batch run and the shell) the title and the text reach standard error and
** no box appears, so a run without a window never pops one up.
*/
#include "app/error_sink.h"
#include "app/parameter_messages.h"
#include "common/messages.h"
#include "platform/scripted_view.h"

#include <gtest/gtest.h>

#include <string>

namespace {

LRESULT OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

class ErrorSink : public testing::Test {
  protected:
    HWND Owner = nullptr;

    void SetUp() override {
        scripted::Use();
        WNDCLASSA wc{};
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = "SinkOwner";
        ASSERT_NE(RegisterClassA(&wc), 0);
        Owner = CreateWindowExA(0, "SinkOwner", "owner", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100,
                                nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(Owner, nullptr);
    }
    void TearDown() override { scripted::Use(); }

    /* What the step wrote to standard error. */
    template <typename Step> static std::string ErrorOutput(Step step) {
        testing::internal::CaptureStderr();
        step();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(ErrorSink, WithoutAnOwnerTheWordsGoToStandardErrorAndNoBoxShows) {
    struct Case {
        const char *Text, *Title;
        std::string Written;
    } cases[] = {
        {"sales.spt\n\n Could Not Open SPT File!\n", BatchErrorTitle,
         std::string(BatchErrorTitle) + "\nsales.spt\n\n Could Not Open SPT File!\n"},
        /* A text without its own line feed still ends the line. */
        {"no end", "T", "T\nno end\n"},
        {"", "T", "T\n\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ErrorOutput([&] { ShowMessage(nullptr, c.Text, c.Title); }), c.Written);
        EXPECT_TRUE(scripted::Boxes().empty()) << c.Text;
    }
}

TEST_F(ErrorSink, WithAnOwnerABoxShowsAndNothingIsWritten) {
    EXPECT_EQ(ErrorOutput([&] { ShowMessage(Owner, "the text", "the title"); }), "");
    ASSERT_EQ(scripted::Boxes().size(), 1u);
    const scripted::ShownBox &box = scripted::Boxes()[0];
    EXPECT_EQ(box.Owner, Owner);
    EXPECT_EQ(box.Title, "the title");
    EXPECT_EQ(box.Text, "the text");
    EXPECT_EQ(box.Type, (UINT)MB_OK);
}

/* The parameter-file messages the shell and the dialogs share: the shell's
** (no owner) are lines on standard error, the dialog's are boxes. */
TEST_F(ErrorSink, ParameterFileMessagesFollowTheirOwner) {
    UserEntrySaved saved{};
    saved.Result = UserEntrySave::NotWritten;
    EXPECT_EQ(ErrorOutput([&] { ShowUserEntrySaved(nullptr, saved); }),
              std::string(WarningTitle) + "\n" + CouldNotOpenSptText);
    EXPECT_TRUE(scripted::Boxes().empty());
    EXPECT_EQ(ErrorOutput([&] { ShowUserEntrySaved(Owner, saved); }), "");
    ASSERT_EQ(scripted::Boxes().size(), 1u);
    EXPECT_EQ(scripted::Boxes()[0].Text, CouldNotOpenSptText);
}

} // namespace
