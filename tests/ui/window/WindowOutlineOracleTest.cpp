#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/FakeCommon.h"
#include "support/GuiOutline.h"
#include "support/OracleBatch.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class WindowOutlineOracleTest : public LibTest {
protected:
	// The tree of text as the loader reads it, outlined.
	std::string EngineOutline(const std::string &text) {
		kaUserInterfaceLocal gui;
		gui.SetSourceFile("outline.gui");
		kaParser src(text.c_str(), static_cast<int>(text.size()), "outline.gui",
			LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
				LEXER_BACKSLASH_STRING_CONCAT);
		gui.SetDesktop(new kaWindow(&gui));
		kaToken token;
		while (src.ReadToken(&token)) {
			gui.GetDesktop()->Parse(&src, true);
			gui.GetDesktop()->SetFlag(WINFLAG_DESKTOP);
			gui.GetDesktop()->FixupParms();
		}
		return GuiOutline(gui.GetDesktop());
	}
};

// The reference reads the window tree from the text alone; the engine agrees on 200 generated
// files (the demo's menu, which needs its table, is compared where the manager loads it).
TEST_F(WindowOutlineOracleTest, AgreesWithTheReference) {
	const std::string script = std::string(VELMOR_FIXTURES_DIR) + "/ui/gui_outline.py";
	ScopedTempDir dir("gui-outline");
	ASSERT_FALSE(dir.Path().empty());
	const CommandResult run = RunPythonFile(script, {"batch", dir.Path(), "200", "235"});
	ASSERT_EQ(run.status, 0) << run.out;
	for (int i = 0; i < 200; i++) {
		const std::string text = ReadFileBytes(OracleBatchFile(dir, i, "gui"));
		EXPECT_EQ(EngineOutline(text), ReadFileBytes(OracleBatchFile(dir, i, "txt"))) << text;
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
