// One frame of the demo menu's window tree (layout, fills, borders, text and the walk over the
// tree), beside a plain loop that issues the same quads to the render system from a list made
// beforehand: the fills of the windows' rectangles and their text laid out by the device context.

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchDeviceContext.h"
#include "BenchPaths.h"
#include "engine/decls/DeclManager.h"
#include "lib/geometry/DrawVert.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "platform/SDLWindow.h"
#include "support/NullRenderSystem.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/dc/DeviceContext.h"
#include "ui/window/Window.h"

namespace {

struct drawQuad_t {
	kaDrawVert v[4];
	const kaMaterial *material;
};

class ListRender : public NullRenderSystem {
public:
	void DrawStretchPic(const kaDrawVert *v, const int *, int count, int, const kaMaterial *material, bool, float,
	                    float, float, float) override {
		drawQuad_t &q = quads.emplace_back();
		for (int i = 0; i < 4 && i < count; i++) {
			q.v[i] = v[i];
		}
		q.material = material;
	}
	using NullRenderSystem::DrawStretchPic;
	std::vector<drawQuad_t> quads;
};

const int QUAD_INDEXES[6] = {3, 0, 2, 2, 0, 1};

struct drawContext_t {
	ListRender render;
	benchDeviceContext_t context{render};
	kaDeviceContext &dc = context.dc;
	kaUserInterfaceLocal gui;
	drawContext_t() {
		render.quads.reserve(1024);

		std::ifstream file(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo_menu.gui");
		std::stringstream read;
		read << file.rdbuf();
		const std::string text = read.str();
		gui.SetSourceFile("guis/demo_menu.gui");
		gui.SetStateString("progress", "0.5");
		gui.SetTime(1000);
		kaWindow *desktop = new kaWindow(&dc, &gui);
		gui.SetDesktop(desktop);
		kaParser src(text.c_str(), static_cast<int>(text.size()), "guis/demo_menu.gui",
			LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
				LEXER_BACKSLASH_STRING_CONCAT);
		kaToken token;
		src.ReadToken(&token);
		// No declarations are loaded here: the menu's icon is not registered, as it draws none.
		kaDeclManager *const decls = declManager;
		declManager = nullptr;
		desktop->Parse(&src, true);
		declManager = decls;
		desktop->SetFlag(WINFLAG_DESKTOP | WINFLAG_NOCURSOR);
		desktop->FixupParms();
		// The first frame starts the time line; the measured ones all fall within its frame.
		desktop->Redraw(0.0f, 0.0f);
	}
	~drawContext_t() { gui.SetDesktop(nullptr); }
	kaWindow *Desktop() { return gui.GetDesktop(); }
};

size_t Ours(drawContext_t &c) {
	c.render.quads.clear();
	c.Desktop()->Redraw(0.0f, 0.0f);
	return c.render.quads.size();
}

// The frame as a list: each window's fill over its rectangle, then its text in its text rectangle,
// in draw order, children after their parent.
void AddWindow(drawContext_t &c, kaWindow *w, float x, float y, std::vector<drawQuad_t> &out) {
	const kaRectangle r(w->rect.x() + x, w->rect.y() + y, w->rect.w(), w->rect.h());
	c.render.quads.clear();
	c.dc.DrawFilledRect(r.x, r.y, r.w, r.h, w->backColor);
	if (w->text.Length() != 0) {
		c.dc.SetFont(w->fontNum);
		const kaRectangle text(r.x + 2.0f + w->textAlignX, r.y + 2.0f + w->textAlignY, r.w - 2.0f, r.h - 2.0f);
		c.dc.DrawText(w->text.c_str(), w->textScale, w->textAlign, w->foreColor, text, true);
	}
	out.insert(out.end(), c.render.quads.begin(), c.render.quads.end());
	for (int i = 0; i < w->GetChildCount(); i++) {
		AddWindow(c, w->GetChild(i), r.x, r.y, out);
	}
}

std::vector<drawQuad_t> FrameList(drawContext_t &c) {
	std::vector<drawQuad_t> out;
	AddWindow(c, c.Desktop(), 0.0f, 0.0f, out);
	return out;
}

size_t Baseline(kaRenderSystem *render, const std::vector<drawQuad_t> &list) {
	for (const drawQuad_t &q : list) {
		render->DrawStretchPic(q.v, QUAD_INDEXES, 4, 6, q.material, false, 0.0f, 0.0f, 640.0f, 480.0f);
	}
	return list.size();
}

bool Checked() {
	static const bool same = [] {
		drawContext_t c;
		const std::vector<drawQuad_t> list = FrameList(c);
		const size_t n = Ours(c);
		if (n != list.size() || n < 20) {
			return false;
		}
		for (size_t i = 0; i < n; i++) {
			const drawQuad_t &a = c.render.quads[i];
			const drawQuad_t &b = list[i];
			if (a.material != b.material) {
				return false;
			}
			for (int k = 0; k < 4; k++) {
				// The window's clip recomputes the texture window of what it keeps, to the last bits.
				if (std::fabs(a.v[k].xyz.x - b.v[k].xyz.x) > 1e-3f || std::fabs(a.v[k].xyz.y - b.v[k].xyz.y) > 1e-3f ||
					std::fabs(a.v[k].st.x - b.v[k].st.x) > 1e-5f || std::fabs(a.v[k].st.y - b.v[k].st.y) > 1e-5f) {
					return false;
				}
			}
		}
		return true;
	}();
	return same;
}

void BM_GuiDrawDemoMenu_Ours(benchmark::State &state) {
	if (!BenchRequire(state, Checked(), "the window tree and the list draw the demo menu differently")) {
		return;
	}
	drawContext_t c;
	for (auto _ : state) {
		benchmark::DoNotOptimize(Ours(c));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_GuiDrawDemoMenu_Ours)->Unit(benchmark::kMicrosecond);

void BM_GuiDrawDemoMenu_PlainLoop(benchmark::State &state) {
	if (!BenchRequire(state, Checked(), "the window tree and the list draw the demo menu differently")) {
		return;
	}
	drawContext_t c;
	const std::vector<drawQuad_t> list = FrameList(c);
	for (auto _ : state) {
		c.render.quads.clear();
		benchmark::DoNotOptimize(Baseline(&c.render, list));
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_GuiDrawDemoMenu_PlainLoop)->Unit(benchmark::kMicrosecond);

} // namespace
