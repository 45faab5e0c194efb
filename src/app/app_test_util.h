#pragma once
// Shared fixtures of the application model's tests: an App over a store in
// a temporary folder, with a QueuePoster drained by the test thread, which
// plays the UI thread.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app.h"
#include "app/poster.h"
#include "store/store.h"
#include "testing/process.h"

namespace bexlune::app::testutil {

struct AppFixture {
  testing::TempDir dir;
  QueuePoster win;
  std::unique_ptr<App> app;

  explicit AppFixture(const Context& root = Context::Background()) {
    auto st = store::Store::Open(Context::Background(), dir.Path() + "/bexlune.db");
    EXPECT_TRUE(st) << st.error().Message();
    app = std::make_unique<App>(*st, nullptr, win, root);
  }
  ~AppFixture() {
    if (app) (void)app->Close(Context::Background());
    win.Stop();
  }
  // Runs posted steps until pred holds.
  bool Until(const std::function<bool()>& pred) { return win.RunUntil(pred); }
};

}  // namespace bexlune::app::testutil
