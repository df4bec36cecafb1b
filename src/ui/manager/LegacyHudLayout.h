#pragma once

// The HUD layouts' replacement definitions of the stock HUD files. No layout replaces a file
// yet: every GUI parses its own path.
class kaLegacyHudLayout {
public:
	static const char *DefinitionFor(const char *path) { return path; }
};
