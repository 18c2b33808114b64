/*
 * Checks that a failure keeps its text, kind and typed detail while it climbs through calls. The
 * helper functions take a flag that picks success or failure and pass the outcome up through TRY
 * or TRY_WRAP; the tests then look at the value or error that arrives.
 */
#include "base/result.h"

#include <gtest/gtest.h>

namespace lumeo::base {
namespace {

constexpr std::string_view kNotFound = "not-found";

Result<int> find(bool ok) {
  if (!ok) return Err("the company was not found", kNotFound);
  return 42;
}

Result<int> caller(bool ok) {
  // On failure TRY returns from this function with find's error, so the addition is reached only
  // with a value: 42 becomes 43.
  int v = TRY(find(ok));
  return v + 1;
}

Status voidCaller(bool ok) {
  TRY(Status(ok ? Status{} : Err("nothing to do")));
  return {};
}

Result<int> wrapped(bool ok) {
  int v = TRY_WRAP(find(ok), "could not read the journals of paldbDEMO1");
  return v;
}

TEST(Result, TryPassesValuesAndErrors) {
  EXPECT_EQ(*caller(true), 43);
  auto r = caller(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the company was not found");
  EXPECT_TRUE(voidCaller(true));
  EXPECT_EQ(voidCaller(false).error().text(), "nothing to do");
}

TEST(Result, WrappingKeepsTheCauseAndItsKind) {
  auto r = wrapped(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "could not read the journals of paldbDEMO1: the company was not found");
  EXPECT_TRUE(r.error().Is(kNotFound));
  EXPECT_EQ(r.error().Root().text(), "the company was not found");

  Error inner("login failed", kNotFound);
  // An Error given as a format argument lends more than its text: its kind can still be found on
  // the new error.
  Error e = Errorf("could not connect to {}: {}", "srv", inner);
  EXPECT_EQ(e.text(), "could not connect to srv: login failed");
  EXPECT_TRUE(e.Is(kNotFound));
  EXPECT_FALSE(Errorf("plain {}", 1).Is(kNotFound));
}

struct Code : ErrorDetail {
  explicit Code(int n) : number(n) {}
  int number;
};
struct Other : ErrorDetail {};

TEST(Result, DetailsAreFoundThroughWraps) {
  // The detail ends up under two layers, Errorf's and Wrap's. As looks for it by type and gives
  // nullptr when no layer holds that type.
  Error inner = Error("deadlock victim").WithDetail(std::make_shared<Code>(1205));
  Error outer = Errorf("could not read the ledger: {}", inner).Wrap("statement");
  ASSERT_NE(outer.As<Code>(), nullptr);
  EXPECT_EQ(outer.As<Code>()->number, 1205);
  EXPECT_EQ(outer.As<Other>(), nullptr);
  EXPECT_EQ(Error("plain").As<Code>(), nullptr);
}

}  // namespace
}  // namespace lumeo::base
