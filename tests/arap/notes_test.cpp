// Follow-up notes: the check of a new note, the fold of a thread into its state, the hold reasons
// the reminders ask for, and the daily collection lists.
#include <gtest/gtest.h>

#include "arap/arap.h"
#include "base/clock.h"

namespace lumeo::arap {
namespace {

// Follows notes from entry to the daily lists. ValidateNote cleans a note and accepts or refuses
// it; States folds the notes, in the order of Seq, into one state for each account; heldReason and
// FollowUps then read that state against a day that the caller passes in, so the results do not
// hang on the clock. The sample notes carry the account as "c001", while the folded states are
// looked up under "C001". Their fixed author and time give the "jane, 05 Mar" that the expected
// texts repeat.
base::Time utcAt(int y, int m, int d, int hour = 9) { return base::Time::UTC(base::FromCivil(base::Civil{y, m, d, hour}, 0)); }
base::Time day(const char* ymd) { return parseDay(ymd).first; }

// An empty doc means the whole account. The default text satisfies the kinds that refuse an empty
// one.
store::Note note(int64_t seq, std::string kind, std::string doc = "", std::string text = "x") {
  store::Note n;
  n.Seq = seq;
  n.DB = "paldbDEMO1";
  n.Account = "c001";
  n.At = utcAt(2026, 3, 5);
  n.By = "jane";
  n.Kind = std::move(kind);
  n.Doc = std::move(doc);
  n.Text = std::move(text);
  return n;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

TEST(ValidateNote, Rules) {
  struct Case {
    const char* what;
    store::Note n;
    std::string error;
  };
  store::Note promiseNoDate = note(0, "promise");
  store::Note negative = note(0, "promise");
  // A valid date is given so that the check gets as far as the amount.
  negative.PromiseDate = "2026-03-05";
  negative.PromiseAmount = -1;
  store::Note badDate = note(0, "called");
  badDate.NextDate = "2026-13-01";
  // The letter é repeated 2,000 times is 4,000 bytes in UTF-8 and still passes, so the limit
  // counts characters. The text of the hold is two blanks, which count as none.
  const Case cases[] = {
      {"unknown kind", note(0, "phoned"), "choose what happened"},
      {"reminders come only from the letters", note(0, "Reminder"), "choose what happened"},
      {"2000 characters", note(0, "note", "", repeat("é", 2000)), ""},
      {"2001 characters", note(0, "note", "", repeat("é", 2001)), "the note is too long (2,000 characters at most)"},
      {"a date that is no date", badDate, "a date is not valid"},
      {"a hold needs a reason", note(0, "hold", "", "  "), "say why the account is on hold"},
      {"a promise needs its date", promiseNoDate, "enter the date they promised to pay"},
      {"a negative promise", negative, "the amount cannot be negative"},
      {"a note needs its text", note(0, "note", "", ""), "write what happened"},
      {"a lift needs none", note(0, "lift", "", ""), ""},
      {"a cancel needs none", note(0, "cancel", "", ""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // ValidateNote cleans the note in place, so each case works on a copy.
    store::Note n = c.n;
    auto st = ValidateNote(n);
    EXPECT_EQ(st ? "" : st.error().text(), c.error);
  }
}

TEST(ValidateNote, Cleaning) {
  store::Note n = note(0, " Called ", " INV-1 ", "  rang them  ");
  // A next action that is too long is cut to 200, whereas a text that is too long is refused.
  n.NextAction = repeat("a", 250);
  n.PromiseDate = "2026-03-05";
  n.PromiseAmount = 10;
  n.PromiseCurrency = "usd";
  ASSERT_TRUE(ValidateNote(n));
  EXPECT_EQ(n.Kind, "called");
  EXPECT_EQ(n.Doc, "INV-1");
  EXPECT_EQ(n.Text, "rang them");
  EXPECT_EQ(n.NextAction.size(), 200u);
  // Promise fields belong to promises (and stay on a hold as sent).
  EXPECT_EQ(n.PromiseDate, "");
  EXPECT_EQ(n.PromiseAmount, 0);
  EXPECT_EQ(n.PromiseCurrency, "");

  store::Note p = note(0, "promise", "", "");
  p.PromiseDate = " 2026-03-05 ";
  p.PromiseCurrency = " usd ";
  ASSERT_TRUE(ValidateNote(p));
  EXPECT_EQ(p.PromiseCurrency, "USD");
  EXPECT_EQ(p.PromiseDate, "2026-03-05");
}

TEST(States, HoldsLiftsAndNextActions) {
  {
    // The lift has the highest Seq though it stands first here. It names no document, so it ends
    // both the hold on the whole account and the one on INV-1.
    std::vector<store::Note> ns = {note(3, "lift"), note(1, "hold", "INV-1"), note(2, "hold")};
    auto s = States(ns);
    EXPECT_TRUE(s["C001"].Holds.empty()) << "sorted by seq, the lift comes last";
  }
  {
    // A lift for one invoice leaves the hold on the whole account, which is kept under the empty
    // document name.
    std::vector<store::Note> ns = {note(1, "hold"), note(2, "lift", "INV-1")};
    auto s = States(ns);
    ASSERT_EQ(s["C001"].Holds.count(""), 1u);
  }
  store::Note next = note(1, "called");
  next.NextAction = "Ring back";
  next.NextDate = "2026-03-06";
  {
    // A later call with no next action of its own clears the one planned before.
    std::vector<store::Note> ns = {next, note(2, "called")};
    auto s = States(ns);
    EXPECT_FALSE(s["C001"].Next);
  }
  {
    // A reminder is not a talk: it becomes LastMail, while Next and LastPerson stay at note 1.
    // Blanks and case in the account do not split the thread.
    std::vector<store::Note> ns = {next, note(2, "reminder")};
    ns[1].Account = " C001 ";
    auto s = States(ns);
    ASSERT_EQ(s.size(), 1u);
    const State& st = s["C001"];
    ASSERT_TRUE(st.Next);
    EXPECT_EQ(st.Next->Seq, 1);
    ASSERT_TRUE(st.LastPerson);
    EXPECT_EQ(st.LastPerson->Seq, 1);
    ASSERT_TRUE(st.LastMail);
    EXPECT_EQ(st.LastMail->Seq, 2);
  }
}

TEST(States, PromiseActiveThroughItsDay) {
  store::Note p = note(1, "promise", "INV-12");
  p.PromiseDate = "2026-03-05";
  p.PromiseAmount = 1500;
  p.PromiseCurrency = "USD";
  std::vector<store::Note> ns = {p};
  State s = States(ns)["C001"];
  EXPECT_TRUE(s.PromiseActive(day("2026-03-05")));
  // On the promised day itself the promise still stands; it comes due the day after.
  EXPECT_FALSE(s.PromiseDue(day("2026-03-05")));
  EXPECT_TRUE(s.PromiseDue(day("2026-03-06")));
  EXPECT_EQ(promiseText(p), "USD 1,500.00 on 05 Mar 2026 (invoice INV-12)");
  store::Note bare = p;
  bare.PromiseAmount = 0;
  bare.Doc = "";
  EXPECT_EQ(promiseText(bare), "on 05 Mar 2026");
  // A document promise holds that document only.
  EXPECT_EQ(heldReason(&s, "", day("2026-03-05")), "");
  EXPECT_EQ(heldReason(&s, "INV-12", day("2026-03-05")), "promised payment on 05 Mar 2026 (jane, 05 Mar)");
  EXPECT_EQ(heldReason(&s, "INV-12", day("2026-03-06")), "");
  // The cancel names no document, yet it ends the promise made for INV-12.
  ns = {p, note(2, "cancel")};
  EXPECT_FALSE(States(ns)["C001"].Promise);
}

TEST(States, HeldReasons) {
  // Both holds cover INV-1, and the one on the whole account is the reason given. Its text of 120
  // characters is cut with an ellipsis.
  std::vector<store::Note> ns = {note(1, "hold", "INV-1", "disputed   price"), note(2, "hold", "", repeat("w ", 60))};
  auto s = States(ns);
  std::string whole = heldReason(&s["C001"], "INV-1", day("2026-03-05"));
  EXPECT_TRUE(whole.starts_with("on hold: w w")) << whole;
  EXPECT_TRUE(whole.ends_with("\u2026 (jane, 05 Mar)")) << whole;
  ns = {note(1, "hold", "INV-1", "disputed   price")};
  s = States(ns);
  EXPECT_EQ(heldReason(&s["C001"], "INV-1", day("2026-03-05")), "invoice INV-1 on hold (jane, 05 Mar)");
  EXPECT_EQ(heldReason(&s["C001"], "", day("2026-03-05")), "");
  EXPECT_EQ(heldReason(nullptr, "INV-1", day("2026-03-05")), "");
  EXPECT_EQ(clip("  a \n b  ", 10), "a b");
  // The ellipsis counts towards the limit: 4 leaves room for three letters.
  EXPECT_EQ(clip("abcdef", 4), "abc\u2026");
}

Party party(std::string account, double overdue, double total, int64_t maxDays) {
  Party p;
  p.Account = account;
  p.Name = "Name " + account;
  p.Overdue = overdue;
  p.Total = total;
  p.MaxDays = maxDays;
  // The per-currency overdue text needs an item, as the party's own sums carry no currency, so the
  // item repeats the overdue sum.
  if (overdue > 0) {
    Item it;
    it.Currency = "USD";
    it.Open = overdue;
    it.DaysOver = maxDays;
    p.Items.push_back(it);
  }
  return p;
}

TEST(FollowUps, ListsAndOrder) {
  Ledger l;
  // F has a credit balance and nothing overdue, so its follow-up date below puts it on no list.
  l.Parties = {party("A", 100, 100, 45), party("B", 50, 50, 45), party("C", 70, 70, 90), party("D", 0, 40, 0),
               party("E", 30, 30, 10), party("F", 0, -20, 0), party("G", 80, 80, 20)};
  auto called = [](std::string account, int64_t seq, std::string nextDate) {
    store::Note n = note(seq, "called");
    n.Account = std::move(account);
    n.NextDate = std::move(nextDate);
    return n;
  };
  store::Note dueC = note(3, "promise");
  dueC.Account = "C";
  dueC.PromiseDate = "2026-03-04";
  store::Note dueD = dueC;  // came due, but nothing is overdue any more
  dueD.Seq = 4;
  dueD.Account = "D";
  store::Note reminder = note(5, "reminder");
  reminder.Account = "e";
  store::Note hold = note(6, "hold", "INV-9", "query");
  hold.Account = "G";
  std::vector<store::Note> ns = {called("A", 1, "2026-03-05"), called("B", 2, "2026-03-01"), dueC, dueD, reminder, hold,
                                 called("F", 7, "2026-03-01")};
  auto states = States(ns);
  FollowList f = FollowUps(l, states, day("2026-03-05"));

  // A and B are both 45 days overdue. B's follow-up date is the earlier one, but it does not
  // decide the order.
  ASSERT_EQ(f.CallToday.size(), 2u);
  EXPECT_EQ(f.CallToday[0].Account, "A") << "equal days keep ledger order";
  EXPECT_EQ(f.CallToday[1].Account, "B");
  EXPECT_EQ(f.CallToday[0].Standing, "Follow up (set for 05 Mar 2026)");
  EXPECT_EQ(f.CallToday[0].LastSpoke, "jane, 05 Mar");
  EXPECT_EQ(f.CallToday[0].Overdue, "USD 100.00");
  ASSERT_EQ(f.PromisesDue.size(), 1u);
  EXPECT_EQ(f.PromisesDue[0].Account, "C");
  EXPECT_EQ(f.PromisesDue[0].Standing, "Promised on 04 Mar 2026 - the date has passed");
  EXPECT_TRUE(f.Promised.empty());
  ASSERT_EQ(f.OnHold.size(), 1u);
  EXPECT_EQ(f.OnHold[0].Standing, "On hold - invoice INV-9: query");
  // Index is the zero-based place in the ledger's Parties, so G, the seventh, has 6.
  EXPECT_EQ(f.OnHold[0].Index, 6);
  // A promise or a hold counts as having spoken, so C and G are not here; a reminder does not, so
  // E is.
  ASSERT_EQ(f.NeverSpoken.size(), 1u);
  EXPECT_EQ(f.NeverSpoken[0].Account, "E");
  EXPECT_EQ(f.NeverSpoken[0].Standing, "Reminder sent 05 Mar, no note yet");
  EXPECT_EQ(f.NeverSpoken[0].Index, 4);

  // A day earlier the promises are in force, also D's with nothing overdue, and A's next action is
  // not yet due.
  f = FollowUps(l, states, day("2026-03-04"));
  ASSERT_EQ(f.Promised.size(), 2u);
  EXPECT_EQ(f.Promised[0].Account, "C");
  EXPECT_EQ(f.Promised[0].Standing, "Promised on 04 Mar 2026");
  EXPECT_EQ(f.Promised[1].Account, "D");
  ASSERT_EQ(f.CallToday.size(), 1u);
  EXPECT_EQ(f.CallToday[0].Account, "B");
}

}  // namespace
}  // namespace lumeo::arap
