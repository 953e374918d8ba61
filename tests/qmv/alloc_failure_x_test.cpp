// Memory running out inside the creating routines and the list routines of
// the view objects. This test program replaces operator new so that the k-th
// large block asked for from a given moment fails; every creating routine is
// run once for each k until it meets no failure. Each run must give one of
// the routine's own status codes and leave nothing that crashes: an object
// left registered answers its typed routines with 4 and can be deleted.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

// The fixture (gtest before the X headers) comes first.
#include "qmv_x_fixture.hpp"
// clang-format off
#include "image.hpp"
#include "memory_limit.hpp"
// clang-format on

namespace {

// Only blocks of this size or more are counted, so that the registry's own
// small records (whose failure stops the program) are never the ones hit.
std::size_t large = 1024;
long countdown = 0;  // 0: no failure armed; k: the k-th large block fails

[[maybe_unused]] void* take(std::size_t n) {
  if (n >= large && countdown > 0 && --countdown == 0) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Not under AddressSanitizer, which keeps its own allocator (the tests skip).
#if defined(__SANITIZE_ADDRESS__)
#define OWN_OPERATOR_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OWN_OPERATOR_NEW 0
#endif
#endif
#ifndef OWN_OPERATOR_NEW
#define OWN_OPERATOR_NEW 1
#endif
#if OWN_OPERATOR_NEW
void* operator new(std::size_t n) { return take(n); }
void* operator new[](std::size_t n) { return take(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return take(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

using namespace qmv;
using namespace qmv_test;

class QmvAllocX : public QmvX {
 protected:
  void SetUp() override {
    if (suite_test::kAddressSanitizer) GTEST_SKIP() << "the sanitizer keeps its own allocator";
    QmvX::SetUp();
  }
  // Runs `create` (given a fresh handle) with the k-th large block failing,
  // for k = 1, 2, ... until a run meets no failure, which must succeed. For
  // each failed run: the status must be in `allowed`, and after one in
  // `kept` the object must still be registered; an object left registered
  // answers `typed` with 4 (0 after a run that still succeeded) and is
  // deleted. Returns the statuses.
  std::set<int> sweep(const std::function<int(int)>& create, const std::function<int(int)>& typed,
                      const std::set<int>& allowed, const std::set<int>& kept) {
    std::set<int> seen;
    for (long k = 1; k < 400; ++k) {
      int h = next_handle_++;
      countdown = k;
      int st = create(h);
      bool hit = countdown == 0;
      countdown = 0;
      if (!hit) {
        EXPECT_EQ(st, 0) << "run without a failure";
        EXPECT_EQ(typed(h), 0);
        EXPECT_EQ(qmv_delete_view_object(h), 0);
        return seen;
      }
      seen.insert(st);
      EXPECT_TRUE(allowed.count(st)) << "block " << k << " gave status " << st;
      if (kept.count(st)) {
        EXPECT_GE(qmv_view_index(h), 0) << "block " << k << ", status " << st;
      }
      if (qmv_view_index(h) >= 0) {
        EXPECT_EQ(typed(h), st == 0 ? 0 : 4) << "block " << k << ", status " << st;
        EXPECT_EQ(qmv_delete_view_object(h), 0);
      }
      pump();
    }
    ADD_FAILURE() << "the routine never ran to its end";
    return seen;
  }
  int next_handle_ = 100;
};

TEST_P(QmvAllocX, CreatingRoutinesReturnTheirStatusWhenMemoryRunsOut) {
  qmv_window(1, 900, 700, "alloc", 0, "alloc", 0, 0, 0);
  // io_window: 200 rows (the line array and the page-sized selection copy
  // are large blocks).
  EXPECT_EQ(sweep([](int h) { return qmv_io_window(h, 1, 0, 0, 0, 40, 200, 0, 0, 1, 0); },
                  [](int h) { return qmv_io_window_print(h, "abc\n", 0); }, {2}, {2}),
            (std::set<int>{2}));
  // menu_area: the item table, the item texts and the title are large.
  std::string long_item(1100, 'm');
  const char* items[1] = {long_item.c_str()};
  EXPECT_EQ(sweep([](int h) { return qmv_menu_area(h, 1, 0, 0, 0, 40, 1100, 1, 0, 1100, 0, 0); },
                  [&](int h) {
                    return qmv_menu_area_setmenu(h, 1, items, nullptr, 0, "T", 0, nullptr, -1, 1);
                  },
                  {2, 4, 8, 16}, {4, 8, 16}),
            (std::set<int>{4, 8, 16}));
  // param_table: the text block, the items and a title of 1100 characters.
  std::string title(1100, 't');
  EXPECT_EQ(sweep(
                [&](int h) {
                  return qmv_param_table(h, 1, 0, 0, 0, 2, 20, 20, 10, 20, title.c_str(), 1100, 1,
                                         0);
                },
                [&](int h) { return qmv_param_table_newtitle(h, "New", 0); }, {2, 4, 8, 16},
                  {4, 8, 16}),
            (std::set<int>{4, 8, 16}));
  // text_table: the character and attribute grids (a failed cell list only
  // leaves the table without cells).
  EXPECT_EQ(
      sweep([](int h) { return qmv_text_table(h, 1, 0, 0, 0, 1, 200, 100, 30, 0, 0, 1, nullptr); },
            [](int h) { return qmv_text_table_text(h, "x", 1, 1, 1, 0); }, {0, 2}, {0, 2}),
      (std::set<int>{0, 2}));
}

TEST_P(QmvAllocX, ImageAndItsListsWhenMemoryRunsOut) {
  std::vector<std::uint16_t> px(300 * 200);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>(i % 64);
  auto make = [&](int h) {
    return qmv_image(h, 0, 10, 10, 1, px.data(), 2, 300, 200, 200, 1, 1, 300, 200, 1, 1, 1, 0, 63,
                     0, 63, 0, 0, 0, 1, 1000, 1);
  };
  std::set<int> seen = sweep(make, [](int h) { return qmv_image_clear_symbols(h); }, {2, 4, 32}, {4});
  EXPECT_TRUE(seen.count(4));
  EXPECT_TRUE(seen.count(32));
  ASSERT_EQ(make(50), 0);
  ImageRecord* r = qmv_image_record_of(50);
  // A list form that cannot grow adds none of its items.
  std::vector<int> x(200, 20), y(200, 30), shape(200, 1), colour(200, 0), set(200, 1);
  countdown = 1;
  EXPECT_EQ(
      qmv_image_symbols(50, 200, x.data(), y.data(), shape.data(), colour.data(), set.data(), 0),
      4);
  countdown = 0;
  EXPECT_EQ(r->symbols.size(), 0u);
  EXPECT_EQ(
      qmv_image_symbols(50, 200, x.data(), y.data(), shape.data(), colour.data(), set.data(), 0),
      0);
  EXPECT_EQ(r->symbols.size(), 200u);
  // A text whose copy finds no memory is kept as an entry that draws nothing
  // (the first text gives the list its room).
  EXPECT_EQ(qmv_image_text(50, 6, 20, 30, "first", 0, 0, 2, 0, 1), 0);
  std::string text(1100, 'a');
  countdown = 1;
  EXPECT_EQ(qmv_image_text(50, 7, 20, 30, text.c_str(), 0, 0, 2, 0, 1), 0);
  countdown = 0;
  ASSERT_EQ(r->texts.size(), 2u);
  EXPECT_EQ(r->texts[0].text, "first");
  EXPECT_TRUE(r->texts[1].text.empty());
  EXPECT_EQ(qmv_delete_view_object(50), 0);
}

TEST_P(QmvAllocX, ProgressBarAndPopupsWhenMemoryRunsOut) {
  std::string message(1100, 'p');
  testing::internal::CaptureStderr();
  countdown = 1;
  qmv_progress_bar(60, 10, 10, message.c_str(), 0, 100, 10, 1, 0);
  countdown = 0;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("** qmv_view error in routine qmv_progress_bar **\n** Unable to allocate "
                     "memory for global data **"),
            std::string::npos)
      << err;
  EXPECT_EQ(qmv_view_index(60), -1);
  // The dialog's answer room (an answer of up to 2000 characters) fails: an
  // empty answer, as Escape gives, without a window.
  char answer[8] = "old";
  testing::internal::CaptureStderr();
  countdown = 1;
  EXPECT_EQ(qmv_popup_dialog(10, 10, "Name: ", 0, 20, answer, 2000, 1, 0, 0), -1);
  countdown = 0;
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(
      err.find("qmv_popup_dialog **\n** Unable to allocate memory for temporary input string"),
      std::string::npos)
      << err;
  EXPECT_STREQ(answer, "");
  // A plain window whose title finds no memory is made without one.
  std::string title(1100, 'w');
  countdown = 1;
  qmv_window(61, 200, 100, title.c_str(), 0, "icon", 0, 0, 0);
  EXPECT_EQ(countdown, 0);
  countdown = 0;
  ASSERT_GE(qmv_view_index(61), 0);
  char* name = nullptr;
  ASSERT_NE(XFetchName(display().display, qmv_object_at(qmv_view_index(61))->window, &name), 0);
  EXPECT_STREQ(name, "");
  XFree(name);
  EXPECT_EQ(qmv_delete_view_object(61), 0);
  // A menu of 200 items whose list finds no memory picks nothing, unshown.
  std::vector<const char*> items(200, "item");
  countdown = 1;
  EXPECT_EQ(qmv_popup_menu(10, 10, 200, items.data(), nullptr, 0, 1, 0, 0), 0);
  EXPECT_EQ(countdown, 0);
  countdown = 0;
}

// The PostScript dialogue takes the room of its title (81 characters) once
// the file is named; without it the "**Unable to allocate required memory
// for title**" popup is answered with "Continue" and the dialogue ends,
// leaving no file.
TEST_P(QmvAllocX, PostScriptDialogueEndsWhenItsTitleFindsNoMemory) {
  suite_test::TempDir dir("qmvallocps");
  suite_test::ScopedCwd cwd(dir.path());
  std::vector<std::uint16_t> px(300 * 200, 7);
  ASSERT_EQ(qmv_image(2, 0, 0, 0, 1, px.data(), 2, 300, 200, 200, 1, 1, 300, 200, 1, 1, 1, 0, 63, 0, 63, 0, 0, 0, 1,
                      1000, 1),
            0);
  ImageRecord* r = qmv_image_record_of(2);
  settle(r->image_window);
  suite_test::click_at(h_, r->ps_button->window, 3, 3);
  pump();
  ASSERT_NE(r->ps_reply, nullptr);
  suite_test::type_text(h_, "t.ps");
  pump();
  int w, lh, asc, desc;
  qmv_font_size(2, 2, w, lh, asc, desc);
  const int width = static_cast<int>(std::strlen("**Unable to allocate required memory for title**")) * w + 20;
  pid_t pid = answer_popup(x_->display_name(), [&](Display* d, Window win) {
    suite_test::click_at(d, win, width / 2, lh + 22 + 5);  // "Continue"
  });
  large = 81;
  countdown = 1;
  suite_test::press_key(h_, XK_Return);
  pump();
  countdown = 0;
  large = 1024;
  EXPECT_EQ(reap(pid), 0);
  EXPECT_EQ(r->ps_reply, nullptr);  // the dialogue is over
  EXPECT_FALSE(std::filesystem::exists("t.ps"));
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(".")) files += e.is_regular_file();
  EXPECT_EQ(files, 0);
  EXPECT_EQ(qmv_delete_view_object(2), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, QmvAllocX, ::testing::Values(2), screen_name);

}  // namespace
