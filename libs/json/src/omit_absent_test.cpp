/*
 * Checks that a marked record drops its empty optionals when written, even inside a record without
 * the mark, whose own stay null.
 */
#include "quenwick_json/omit_absent.hpp"

#include <gtest/gtest.h>

namespace quenwick_json {
namespace {

struct Result {
  std::string device;
  bool ok = false;
  std::optional<std::string> error;
};
QW_RECORD(Result, device, ok, error)
QW_OMIT_ABSENT(Result)

struct Reply {
  std::optional<std::string> path;  // a plain record: null when absent
  std::vector<Result> phones;
};
QW_RECORD(Reply, path, phones)

TEST(OmitAbsent, AbsentOptionalsAreLeftOutWhereverTheRecordIsWritten) {
  // One result of each kind: the first has no `error` and loses the key, the second keeps it.
  Reply r{std::nullopt, {{"Pixel", true, std::nullopt}, {"iPhone", false, "no answer"}}};
  EXPECT_EQ(compact(write(r)),
            R"({"path":null,"phones":[{"device":"Pixel","ok":true},{"device":"iPhone","ok":false,"error":"no answer"}]})");
  auto back = from_text<Result>(R"({"device":"Pixel","ok":true})");
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->error);
}

}  // namespace
}  // namespace quenwick_json
