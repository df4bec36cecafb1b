#pragma once

// The retained HUD: HUD primitives (a legacy HUD's captured draws, or a game module's list)
// presented through a retained view, each material replaced by vector artwork or shown as an image
// as the coverage registry says. One unmapped material sends the whole frame back to the stock
// presentation; every reason is warned once per HUD.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/hud/HudPrimitive.h"
#include "ui/retained/RetainedView.h"

class kaRetainedHud {
public:
	// The coverage registry and the artwork document, shared by every retained HUD and rebuilt
	// after each level load. Keys are HUD keys (see Key).
	struct Catalog {
		std::string error;
		bool prefetched = false;
		velmor::ui::Document document;
		std::map<std::string, std::string> materials;
		std::map<std::string, std::string> imageAliases;
		std::set<std::string> images;
	};
	struct Impl;

	static constexpr const char *Registry = "guis/hud/coverage.json";
	static constexpr const char *Artwork = "guis/hud/artwork.rui";
	// The mapping cache starts over when it holds this many names, so a HUD that draws a new
	// material name every frame does not grow it for the level's life.
	static constexpr size_t MAX_MAPPINGS = 4096;
	// Distinct reasons warned about; one further line says the rest are not shown.
	static constexpr size_t MAX_REPORTED = 256;

	kaRetainedHud();
	~kaRetainedHud();
	kaRetainedHud(const kaRetainedHud &) = delete;
	kaRetainedHud &operator=(const kaRetainedHud &) = delete;

	void Reset();
	// False once a preparation failed to make a view.
	bool Usable() const;
	bool DrawSucceeded() const;
	bool Prepare(const char *source);
	// Presents the primitives this frame; false means the caller draws the stock presentation.
	bool Draw(const char *source, std::vector<velmor::ui::HudPrimitive> &&primitives);

	// The legacy HUD GUI is one the retained route replays.
	static bool Covers(const char *path);
	// Covered, and "ui_retained" is on.
	static bool Eligible(const char *path);
	// Drops the shared catalog and warms the artwork document and the HUD images for a level.
	static void Precache();

	// The registry and artwork texts parsed into a catalog; error set when they are unusable.
	static std::shared_ptr<const Catalog> BuildCatalog(const std::string &registry, const std::string &artwork,
	                                                   long artworkStamp);
	// The images Precache warms, in order, each with its additive flag.
	static std::vector<std::pair<std::string, bool>> PrecacheList();
	// The catalog every HUD prepared since the last Precache shares.
	static std::shared_ptr<const Catalog> catalog;

	Impl &Internals() { return *impl; }

private:
	Impl *impl;
};

struct kaRetainedHud::Impl {
	struct Mapping {
		std::string artwork;
		std::string image;
		bool isImage = false;
	};

	retainedUIView_t *view = nullptr;
	std::shared_ptr<const Catalog> catalog;
	std::set<std::string> reported;
	std::unordered_map<std::string, Mapping> mappings;
	bool prepared = false;
	bool coverageReported = false;
	bool drawSucceeded = false;
	bool reportsCut = false;

	~Impl();
	// Warns once per reason.
	void Report(const char *source, const std::string &reason);
	// The mapping of a material name through the cache; false with the reason when it is unmapped.
	bool Resolve(const char *name, Mapping &mapping, std::string &reason);
};
