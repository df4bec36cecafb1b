#pragma once

// Stand-in until the GUI script commands land: an owned script list that holds no
// statements yet. A window owns one per event kind it has a script for.
class kaGuiScriptList {
public:
	// The list's own record; statements and their parameters add to it once they exist.
	int Size() const { return static_cast<int>(sizeof(*this)); }
};
