// Text printed to the console and the console's history file. The first byte picks: even bytes
// print the rest (bits 1..3 pick a screen shape, so wrapping and re-wrapping run at many widths),
// odd bytes load the rest as the history file. Every cell and history entry is checked after; the
// printed text is then drawn as the panel, the notify lines and a string, each glyph inside the sheet.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "engine/common/CommonLocal.h"
#include "engine/console/ConsoleLocal.h"
#include "renderer/system/RenderSystem.h"
#include "support/NullRenderSystem.h"

namespace {

class ShapedRenderSystem : public NullRenderSystem {
public:
	int GetScreenWidth() const override { return width; }
	int GetScreenHeight() const override { return height; }
	void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
	                    const kaMaterial *) override {
		Check(s1 >= 0.0f && t1 >= 0.0f && s2 <= 1.0f && t2 <= 1.0f && s1 < s2 && t1 < t2);
		Check(std::isfinite(x) && std::isfinite(y) && w >= 0.0f && h >= 0.0f);
	}
	int width = 0;
	int height = 0;
};

const int SHAPES[8][2] = {{640, 480}, {1920, 1080}, {0, 0}, {100000, 1}, {1, 100000}, {3440, 1440}, {800, 1280}, {-5, 7}};

void CheckCells(const kaConsoleLocal &con) {
	Check(con.GetLineWidth() >= 8 && con.GetLineWidth() <= 255);
	Check(con.GetColumn() >= 0 && con.GetColumn() < con.GetLineWidth());
	Check(con.GetCurrentLine() - con.GetBottomLine() >= 0 && con.GetCurrentLine() - con.GetBottomLine() <= 767);
	for (int n = con.GetCurrentLine() - 767; n <= con.GetCurrentLine(); n++) {
		if (n < 0) {
			continue;
		}
		const uint16_t *cells = con.LinePtr(n);
		for (int i = 0; i < kaConsoleLocal::LINE_CELLS; i++) {
			Check((cells[i] >> 8) <= 36);
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1) {
		return 0;
	}
	FuzzStartConsole();
	static std::unique_ptr<kaConsoleLocal> con = std::make_unique<kaConsoleLocal>();
	static ShapedRenderSystem shaped;
	WholeFileMemoryFileSystem fs;
	kaFileSystem *savedFileSystem = fileSystem;
	kaRenderSystem *savedRenderSystem = renderSystem;
	fileSystem = nullptr;
	renderSystem = nullptr;
	con->Init();

	const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
	if ((data[0] & 1) == 0) {
		shaped.width = SHAPES[(data[0] >> 1) & 7][0];
		shaped.height = SHAPES[(data[0] >> 1) & 7][1];
		const size_t half = rest.size() / 2;
		con->Print(rest.substr(0, half).c_str());
		CheckCells(*con);
		// A change of shape between prints re-wraps what was kept.
		renderSystem = &shaped;
		con->Print(rest.substr(half).c_str());
		CheckCells(*con);
		fileSystem = &fs;
		con->Dump("out.txt");
		const std::string dumped = fs.files["out.txt"];
		Check(dumped.empty() || dumped.size() >= 2);
		con->OpenForInput(false);
		con->DrawSolidConsole(1.0f);
		kaConsoleLocal::con_noPrint.SetBool(false);
		con->DrawNotify();
		Con_DrawSizedStringExt(0.0f, 0.0f, 8.0f, 16.0f, rest.c_str(), colorWhite, false);
	} else {
		fs.files["consolehistory.dat"] = rest;
		fileSystem = &fs;
		con->LoadCommandHistory();
		const int count = con->GetHistoryCount();
		Check(count >= 0 && con->GetHistoryCursor() == count);
		for (int n = count > 64 ? count - 64 : 0; n < count; n++) {
			const char *entry = con->GetHistoryEntry(n);
			Check(std::strchr(entry, '\n') == nullptr);
			bool printable = false;
			for (const char *c = entry; *c != '\0'; c++) {
				printable |= static_cast<unsigned char>(*c) > ' ';
			}
			Check(printable);
			if (n > 0 && n > count - 64) {
				Check(std::strcmp(entry, con->GetHistoryEntry(n - 1)) != 0);
			}
		}
		// A saved file loads back to at most the same entries (an entry that ends in a carriage
		// return loses it on the way), and from then on saving and loading is a fixed point.
		con->SaveCommandHistory();
		con->Init();
		con->LoadCommandHistory();
		const int reloaded = con->GetHistoryCount();
		Check(reloaded <= (count > 64 ? 64 : count));
		con->SaveCommandHistory();
		const std::string once = fs.files["consolehistory.dat"];
		con->Init();
		con->LoadCommandHistory();
		Check(con->GetHistoryCount() == reloaded || once.find('\r') != std::string::npos);
	}
	fileSystem = savedFileSystem;
	renderSystem = savedRenderSystem;
	return 0;
}
