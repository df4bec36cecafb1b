// The engine host's Player Setup wiring: a page declaring a proposal badly is not shown, and a
// raised proposal becomes the session's request line or a warning.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystem.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "ui/host/RetainedApplication.h"
#include "ui/host/RetainedPlayerSetup.h"
#include "ui/retained/document/Document.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A page whose action "turn" proposes the given field and value.
std::string Page(const std::string &field, const std::string &value) {
	return R"({"format": "retained-ui", "version": 1, "id": "setup",
 "state": {"catalog": {"type": "number", "initial": 4}, "which": {"type": "string", "initial": ""}},
 "actions": {"turn": {"operation": "player.setup.apply", "input": "number", "arguments": {"field": )" +
	       field + R"(, "value": )" + value + R"(, "catalog": {"state": "catalog"}, "expected": ""}},
  "credits": {"operation": "session.menu", "arguments": {"command": "credits"}}},
 "root": {"id": "root", "type": "group"}})";
}

class RetainedPlayerSetupTest : public LibTest {};

TEST_F(RetainedPlayerSetupTest, OnlyPagesDeclaringWellFormedProposalsAreShown) {
	const struct {
		const char *name;
		std::string page;
		bool accepted;
	} cases[] = {
	    {"the input as the value", Page(R"("rotation")", R"({"input": "value"})"), true},
	    {"a literal the field takes", Page(R"("rail")", "6"), true},
	    {"a state reference as the field", Page(R"({"state": "which"})", "6"), false},
	    {"a literal the field refuses", Page(R"("rail")", "7"), false},
	};
	for (const auto &c : cases) {
		velmor::ui::Document document;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		ASSERT_TRUE(document.Load(c.page, diagnostics)) << c.name << ": " << diagnostics[0].message;
		EXPECT_EQ(RetainedUI_CheckPlayerSetupActions(document, diagnostics), c.accepted) << c.name;
		if (!c.accepted) {
			ASSERT_EQ(diagnostics.size(), 1u) << c.name;
			EXPECT_EQ(diagnostics[0].path, "/actions/turn") << c.name;
		}
	}
	// Opening such a page names the declaration and shows nothing.
	FakeFileSystem fs;
	kaFileSystem *const saved = fileSystem;
	fileSystem = &fs;
	struct Restore {
		kaFileSystem *saved;
		~Restore() { fileSystem = saved; }
	} restore{saved};
	fs.AddFile("guis/setup.rui", Page(R"({"state": "which"})", "6"));
	EXPECT_FALSE(RetainedUI_OpenApplication("guis/setup.rui"));
	EXPECT_FALSE(RetainedUI_ApplicationOpen());
	EXPECT_NE(Common().Output().find("guis/setup.rui:1:1: /actions/turn: Malformed Player Setup action declaration"),
	          std::string::npos)
	    << Common().Output();
}

TEST_F(RetainedPlayerSetupTest, ARaisedProposalBecomesTheSessionRequestOrAWarning) {
	velmor::ui::ActionInvocation invocation;
	invocation.action = "turn";
	invocation.operation = "player.setup.apply";
	invocation.arguments = {{"field", std::string("rotation")}, {"value", 90.0}, {"catalog", 4.0},
	                        {"expected", std::string()}};
	std::string request = "kept";
	ASSERT_TRUE(RetainedUI_PlayerSetupRequest(invocation, request));
	EXPECT_EQ(request, R"(playerSetupApply {"catalog":4.0,"expected":"","field":"rotation","value":90.0})");
	EXPECT_EQ(Common().WarningLines(), "");
	// The input is checked only now: a value past the field's range is said and asks nothing.
	invocation.arguments["value"] = 400.0;
	request = "kept";
	EXPECT_FALSE(RetainedUI_PlayerSetupRequest(invocation, request));
	EXPECT_EQ(request, "kept");
	EXPECT_EQ(Common().WarningLines(), "retained UI: Player Setup proposal exceeds its field or catalog bounds\n");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
