// The server browser's filters, sort order and favourites.

#include "engine/net/ServerScan.h"

// ---- stubs until the filters land ----

bool kaServerScan::IsFiltered(const networkServer_t &) const {
	// No server is held back, which agrees with IsFilterSet reporting no filter as set.
	return false;
}
bool kaServerScan::IsFilterSet(browserFilter_t) const {
	return false;
}
void kaServerScan::ToggleFilter(browserFilter_t) {}
void kaServerScan::ClearFilters() {}
int kaServerScan::GetGameTypeFilter() const {
	return 0;
}
void kaServerScan::StepGameTypeFilter(int) {}
kaStr kaServerScan::GameTypeFilterName(int) const {
	return kaStr();
}
void kaServerScan::SetPlayerSearch(const char *) {}
void kaServerScan::UpdateFilterByMod(int) {}
void kaServerScan::SetSorting(serverSort_t) {}
void kaServerScan::ResetSorting() {}
int kaServerScan::Cmp(int, int) const {
	// Zero ranks any two servers as equal, so this comparison prefers neither.
	return 0;
}
void kaServerScan::SortIndex() {}
void kaServerScan::VisibleServers(kaList<int> &list) const {
	// The caller's list is emptied, not left alone, so rows from an earlier call cannot linger in
	// it.
	list.Clear();
}
void kaServerScan::LoadFavorites() {}
bool kaServerScan::IsFavorite(const netadr_t &) const {
	return false;
}
bool kaServerScan::IsFavoriteServer(int) const {
	return false;
}
bool kaServerScan::ToggleFavoriteServer(int) {
	return false;
}
void kaServerScan::ToggleFavorite() {}
void kaServerScan::AddFavoriteServers() {}
kaStr kaServerScan::CanonicalAddress(const netadr_t &) {
	// The text is empty whatever the address, so two addresses cannot be told apart by it.
	return kaStr();
}
