// A list window reading its rows from the GUI state after a change: each row is three hashed key
// lookups (the text, its highlight and its greyed flag). Beside it the same number of lookups
// alone, so the ratio shows what the rest of the update costs.

#include <string>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchDeviceContext.h"
#include "lib/dict/Dict.h"
#include "support/NullRenderSystem.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/ListWindow.h"

namespace {

struct benchList_t {
	NullRenderSystem render;
	benchDeviceContext_t context{render};
	kaUserInterfaceLocal gui{false};
	kaListWindow list{&context.dc, &gui};
	explicit benchList_t(int rows) {
		list.listName = "serverList";
		list.maxItems = 65536;
		list.textRect = kaRectangle(0, 0, 300, 200);
		list.itemHeight = 20;
		for (int i = 0; i < rows; i++) {
			gui.SetStateString(va("serverList_item_%i", i), va("server %i\tmap%i\t%i/16", i, i % 7, i % 17));
		}
	}
};

// The lookups UpdateList makes: three keys a row and the absent key that ends the scan.
int LookupsAlone(const kaDict &state, int rows) {
	int found = 0;
	for (int i = 0; i <= rows; i++) {
		found += state.FindKey(va("serverList_item_%i", i)) != nullptr ? 1 : 0;
		found += state.FindKey(va("serverList_item_%i_highlight", i)) != nullptr ? 1 : 0;
		found += state.FindKey(va("serverList_item_%i_greyed", i)) != nullptr ? 1 : 0;
	}
	return found;
}

bool Checked(int rows) {
	benchList_t b(rows);
	b.list.UpdateList();
	return b.list.listItems.Num() == rows && LookupsAlone(b.gui.State(), rows) == rows;
}

void BM_ListUpdate_Ours(benchmark::State &state) {
	const int rows = static_cast<int>(state.range(0));
	if (!BenchRequire(state, Checked(rows), "the list and the lookups disagree on the rows")) {
		return;
	}
	benchList_t b(rows);
	for (auto _ : state) {
		b.list.UpdateList();
		benchmark::DoNotOptimize(b.list.listItems.Num());
	}
	state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_ListUpdate_Ours)->Arg(1000)->Arg(65536)->Unit(benchmark::kMicrosecond);

void BM_ListUpdate_Other(benchmark::State &state) {
	const int rows = static_cast<int>(state.range(0));
	if (!BenchRequire(state, Checked(rows), "the list and the lookups disagree on the rows")) {
		return;
	}
	benchList_t b(rows);
	for (auto _ : state) {
		benchmark::DoNotOptimize(LookupsAlone(b.gui.State(), rows));
	}
	state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_ListUpdate_Other)->Arg(1000)->Arg(65536)->Unit(benchmark::kMicrosecond);

} // namespace
