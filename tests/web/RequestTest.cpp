// Requests no page of ours sends, handled by the form and the body parser: each gets a clear error,
// costs bounded stack and memory, and leaves the session as it was.

#include "web/http/Request.h"
#include "web/controls/Controls.h"
#include "web/controls/Form.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using web::json;

std::string Nested(int depth, const std::string &inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonNestingDepth, CountsBracketsOutsideStringsOnly) {
  struct Case {
    std::string text;
    int depth;
  };
  const Case cases[] = {
      {"1", 0},
      {R"({"a":[1,{"b":2}]})", 3},
      {R"({"a":"[[[[{{{{"})", 1}, // brackets in a string are text
      {R"({"a":"\"[[[["})", 1},   // an escaped quote does not end the string
      {R"({"a":"\\"}[[[)", 3},    // an escaped backslash does
      {Nested(100000), 100000},   // counted without recursion
      {"]]]][[", 2},              // stray closers never make it negative-deep
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(web::JsonNestingDepth(c.text), c.depth);
  }
}

TEST(ParseEventBody, RefusesWhatNoPageSends) {
  struct Case {
    std::string body;
    const char *error;
  };
  const Case cases[] = {
      {R"({"values":)" + Nested(100000) + "}", "nested too deep"},
      {R"({"event":)" + std::string(100000, '{') + "}", "nested too deep"},
      {std::string(web::RequestLimits::kMaxEventBytes + 1, ' '), "too large"},
      {"[1]", "not a valid JSON object"},
      {"{", "not a valid JSON object"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    try {
      web::ParseEventBody(c.body);
      ADD_FAILURE() << "accepted";
    } catch (const web::Error &e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // The deepest a page could ever need still parses.
  EXPECT_TRUE(web::ParseEventBody(R"({"values":)" + Nested(60) + "}").is_object());
}

class DialogForm : public web::Form {
public:
  DialogForm() : web::Form("DialogForm") { add<web::Edit>(this, "Text"); }
};

TEST(FormRequests, DeepValuesAreRefusedWithoutCopyingThem) {
  // Parsed here without the body's depth limit, as a caller that forgot it would: the form itself
  // must not recurse over the value (a copy 100,000 deep overflowed the stack).
  DialogForm form;
  json deep = json::parse(R"({"values":)" + Nested(100000) + R"(,"event":)" + Nested(100000) + "}");
  json answer = json::parse(form.handle(deep));
  EXPECT_TRUE(answer["main"].contains("error"));
}

TEST(FormRequests, DialogIdsOutsideTheIntRangeNeverAnswerAnotherDialog) {
  DialogForm form;
  int answered = 0;
  form.MessageDlg("sure?", web::MsgDlgType::mtConfirmation, {web::ModalResult::mrYes},
                  [&](web::ModalResult) { ++answered; });
  ASSERT_EQ(form.pendingDialogs(), 1);
  for (const char *id : {"4294967297", "-4294967295", "0", "-1"}) {
    SCOPED_TRACE(id);
    json answer = json::parse(form.handle(
        json::parse(std::string(R"({"event":{"type":"dialog","result":"Yes","id":)") + id + "}}")));
    EXPECT_NE(answer["main"]["error"]["text"].get<std::string>().find("no open dialog"),
              std::string::npos);
  }
  EXPECT_EQ(answered, 0);
  form.handle(json::parse(R"({"event":{"type":"dialog","result":"Yes","id":1}})"));
  EXPECT_EQ(answered, 1);
}

TEST(FormRequests, NamesFromTheBrowserAreTrimmedInErrors) {
  DialogForm form;
  const std::string longName(1'000'000, 'x');
  const std::string wideName = std::string(63, 'a') + "设备";
  for (const std::string &request :
       {R"({"event":{"type":"click","control":")" + longName + "\"}}",
        R"({"values":{")" + longName + R"(":{"text":"x"}}})",
        R"({"event":{"type":")" + longName + R"(","control":"Text"}})"}) {
    const std::string answer = form.handle(json::parse(request));
    EXPECT_LT(answer.size(), 1000u);
  }
  // A cut never splits a character: the echo stays valid UTF-8.
  const std::string echoed = web::EchoText(wideName);
  EXPECT_EQ(echoed, std::string(63, 'a') + "…");
  EXPECT_EQ(web::EchoText("short"), "short");
}

} // namespace
