// A published window is found by its class and title and takes posted messages through its socket;
// once withdrawn it is found no more. (Other processes find and close one in the host services tests.)
#include "platform/ui/published_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/ui/window.h"

namespace platform::ui {
namespace {

TEST(PublishedWindow, FoundPostedToAndWithdrawn) {
    CreateParams params;
    params.caption = L"Published_Title";
    const HWND hwnd = CreateWindowModel(params);
    ASSERT_NE(hwnd, nullptr);
    auto publication = WindowPublication::Publish(hwnd, L"Published_Class");
    ASSERT_TRUE(publication);

    EXPECT_FALSE(FindPublishedWindow(L"Published_Class", L"Other_Title"));
    EXPECT_FALSE(FindPublishedWindow(L"Other_Class", L"Published_Title"));
    const std::optional<FoundWindow> found = FindPublishedWindow(L"Published_Class", L"Published_Title");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, ::getpid());

    // The publication's own thread takes it and posts it into this thread's queue.
    ASSERT_TRUE(PostToPublishedWindow(*found, WM_USER + 5, 7, -9));
    MSG msg;
    while (PeekMessage(msg, true) && msg.message != WM_USER + 5) {
    }
    ASSERT_EQ(msg.message, WM_USER + 5);
    EXPECT_EQ(msg.hwnd, hwnd);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(msg.lParam, -9);

    publication.reset();
    EXPECT_FALSE(FindPublishedWindow(L"Published_Class", L"Published_Title"));
    EXPECT_FALSE(PostToPublishedWindow(*found, WM_USER + 5));
    DestroyWindow(hwnd);
}

}  // namespace
}  // namespace platform::ui
