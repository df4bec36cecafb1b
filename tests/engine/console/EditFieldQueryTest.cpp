// The completion query service the console's popup uses: which names and argument lines a
// partly typed line offers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/console/EditField.h"
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

void Nothing_f(const kaCmdArgs &) {
}

// "testexec" offers two lines under "x " and one that only starts with "x".
void TestExecCompletion(const kaCmdArgs &, void (*callback)(const char *s)) {
	callback("testexec x a");
	callback("testexec x b");
	callback("testexec xy");
}

struct Collected {
	std::vector<std::string> lines;
	int stopAfter = -1; // answer false once this many lines arrived
};

bool Collect(const char *text, void *context) {
	Collected *c = static_cast<Collected *>(context);
	c->lines.push_back(text);
	return c->stopAfter < 0 || static_cast<int>(c->lines.size()) < c->stopAfter;
}

class EditFieldQueryTest : public LibTest {
protected:
	void SetUp() override {
		cmdSystem->AddCommand("con_spawnTest", Nothing_f, CMD_FL_SYSTEM, "");
		cmdSystem->AddCommand("testexec", Nothing_f, CMD_FL_SYSTEM, "", TestExecCompletion);
		cvarSystem->SetCVarString("con_speed", "3");
		cvarSystem->SetCVarString("con_other", "1");
	}

	ScopedConsoleSystems console;
};

TEST_F(EditFieldQueryTest, OnlyTheLastCommandOfTheLineIsCompleted) {
	Collected got;
	bool single = true;
	EXPECT_EQ(kaEditField::QueryCompletionMatches("bind a; con_sp", single, Collect, &got), 2);
	EXPECT_FALSE(single);
	EXPECT_EQ(got.lines, (std::vector<std::string>{"con_spawnTest", "con_speed"}));

	// Case is ignored, one leading slash is dropped, and exactly one match is reported as such.
	got.lines.clear();
	EXPECT_EQ(kaEditField::QueryCompletionMatches("/CON_SPE", single, Collect, &got), 1);
	EXPECT_TRUE(single);
	EXPECT_EQ(got.lines, std::vector<std::string>{"con_speed"});
}

TEST_F(EditFieldQueryTest, BlankRunsAreNormalisedBeforeArgumentsAreMatched) {
	// The query is "testexec x " for the text "testexec", two spaces, "x", two spaces.
	Collected got;
	bool single = true;
	EXPECT_EQ(kaEditField::QueryCompletionMatches("testexec  x  ", single, Collect, &got), 2);
	EXPECT_FALSE(single);
	EXPECT_EQ(got.lines, (std::vector<std::string>{"testexec x a", "testexec x b"}));

	// Tabs and other blanks count as blanks; two arguments without a trailing blank complete too.
	got.lines.clear();
	EXPECT_EQ(kaEditField::QueryCompletionMatches("\t testexec\t\tx\t", single, Collect, &got), 2);
	got.lines.clear();
	EXPECT_EQ(kaEditField::QueryCompletionMatches("testexec x", single, Collect, &got), 3);
}

TEST_F(EditFieldQueryTest, CollectAllReportsEveryCandidateAndCountsCalls) {
	Collected got;
	EXPECT_EQ(kaEditField::QueryCompletionCandidates("testexec x ", Collect, &got), 3);
	EXPECT_EQ(got.lines, (std::vector<std::string>{"testexec x a", "testexec x b", "testexec xy"}));

	// A callback that answers false hears nothing more; prefix matches are still counted.
	Collected once;
	once.stopAfter = 1;
	EXPECT_EQ(kaEditField::QueryCompletionCandidates("testexec x ", Collect, &once), 1);
	Collected first;
	first.stopAfter = 1;
	bool single = true;
	EXPECT_EQ(kaEditField::QueryCompletionMatches("con_", single, Collect, &first), 3);
	EXPECT_EQ(first.lines.size(), 1u);
	// No callback at all still counts.
	EXPECT_EQ(kaEditField::QueryCompletionMatches("con_", single, nullptr, nullptr), 3);
}

TEST_F(EditFieldQueryTest, TextsWithNothingToCompleteReportNothing) {
	cvarSystem->SetCVarString("t_password", "hunter2", CVAR_PRIVATE);
	const char *texts[] = {nullptr, "", "   ", "/", "bind a;", "bind a;  ", "t_password", "set t_password h",
	                       "echo x; T_PASSWORD 1"};
	for (const char *text : texts) {
		Collected got;
		bool single = true;
		EXPECT_EQ(kaEditField::QueryCompletionMatches(text, single, Collect, &got), 0) << (text ? text : "(null)");
		EXPECT_EQ(kaEditField::QueryCompletionCandidates(text, Collect, &got), 0) << (text ? text : "(null)");
		EXPECT_FALSE(single);
		EXPECT_TRUE(got.lines.empty()) << (text ? text : "(null)");
	}
}

TEST_F(EditFieldQueryTest, TextLongerThanTheLineIsCutNotOverrun) {
	std::string text = "testexec " + std::string(600, 'x');
	Collected got;
	bool single = true;
	EXPECT_EQ(kaEditField::QueryCompletionCandidates(text.c_str(), Collect, &got), 3);
	EXPECT_EQ(kaEditField::QueryCompletionMatches(text.c_str(), single, Collect, &got), 0);
	text = std::string(300, ' ') + "con_sp";
	EXPECT_EQ(kaEditField::QueryCompletionMatches(text.c_str(), single, Collect, &got), 2);
}

// A callback may itself run a query; the outer query's record and globals survive it.
struct Nested {
	std::vector<std::string> outer;
	int innerCount = -1;
	bool innerSingle = false;
	std::vector<std::string> inner;
};

bool CollectInner(const char *text, void *context) {
	static_cast<Nested *>(context)->inner.push_back(text);
	return true;
}

bool CollectOuterAndNest(const char *text, void *context) {
	Nested *n = static_cast<Nested *>(context);
	n->outer.push_back(text);
	if (n->innerCount < 0) {
		n->innerCount = kaEditField::QueryCompletionMatches("testexec x ", n->innerSingle, CollectInner, n);
	}
	return true;
}

TEST_F(EditFieldQueryTest, NestedQueriesKeepTheOuterQuery) {
	Nested n;
	bool single = true;
	EXPECT_EQ(kaEditField::QueryCompletionMatches("con_sp", single, CollectOuterAndNest, &n), 2);
	EXPECT_FALSE(single);
	EXPECT_EQ(n.outer, (std::vector<std::string>{"con_spawnTest", "con_speed"}));
	EXPECT_EQ(n.innerCount, 2);
	EXPECT_FALSE(n.innerSingle);
	EXPECT_EQ(n.inner, (std::vector<std::string>{"testexec x a", "testexec x b"}));

	// Collect-all mode outside, prefix mode inside: the outer count of calls is its own.
	Nested all;
	EXPECT_EQ(kaEditField::QueryCompletionCandidates("testexec x ", CollectOuterAndNest, &all), 3);
	EXPECT_EQ(all.outer.size(), 3u);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
