#pragma once

// The remastered and essential HUDs that draw a legacy GUI through a retained document. None is
// built yet: no GUI names a document and the route is off, so legacy GUIs draw themselves and no
// object of these classes is made.
class kaRemasteredHud {
public:
	static const char *DocumentFor(const char * /*path*/) { return nullptr; }
	static const char *AirDocumentFor(const char * /*path*/) { return nullptr; }
	static bool Enabled() { return false; }

	bool Failed() const { return false; }
	void ForwardState(const char * /*key*/, const char * /*value*/) {}
	void ForwardDelete(const char * /*key*/) {}
	void ForwardEvent(const char * /*name*/) {}
};

// The retained HUD of the HUD routes.
class kaRetainedHud {};
