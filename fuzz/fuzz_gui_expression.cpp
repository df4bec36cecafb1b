// A GUI expression as the value of a window's "rect" and as an "if" condition: whatever the text,
// it compiles within the limits and evaluates at any time without a fault.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "lib/text/Lexer.h"
#include "lib/text/Parser.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 16)) {
		return 0;
	}
	common = &fuzzCommon;
	kaLib::common = &fuzzCommon;
	const std::string expr(reinterpret_cast<const char *>(data), size);
	const std::string text = "D {\nrect " + expr + "\nonAction { if " + expr + " { resetTime ; } }\n}\n";
	kaUserInterfaceLocal *gui = new kaUserInterfaceLocal(false);
	kaWindow *desktop = new kaWindow(gui);
	gui->SetDesktop(desktop);
	try {
		kaParser src(text.c_str(), static_cast<int>(text.size()), "fuzz.gui",
			LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
				LEXER_BACKSLASH_STRING_CONCAT);
		desktop->Parse(&src, true);
	} catch (const FuzzError &) {
	}
	desktop->SetFlag(WINFLAG_DESKTOP);
	desktop->FixupParms();
	Check(desktop->ops.Num() <= kaWindow::MAX_EXPRESSION_OPS);
	Check(desktop->expressionRegisters.Num() <= kaWindow::MAX_EXPRESSION_REGISTERS);
	for (int i = 0; i < desktop->ops.Num(); i++) {
		Check(desktop->ops[i].b != -2);
	}
	const int times[3] = {0, 1000, 2147483647};
	for (int t : times) {
		gui->SetTime(t);
		desktop->EvalRegs(-1, true);
	}
	delete gui;
	return 0;
}
