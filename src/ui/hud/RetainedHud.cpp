/*
 * Draws a legacy HUD GUI's primitives through a retained view, swapping each material for vector
 * artwork or an image named in a JSON registry. The first draw prepares the HUD: it takes the
 * catalog shared by every HUD, building it from the registry and artwork files if none is held,
 * then creates a view and loads the parsed artwork into it. Each later draw resolves materials
 * against that catalog and hands the whole list to the view. A false result means the retained
 * draw did not happen, and most causes are reported once per HUD. Precache drops the shared
 * catalog, so it has to run before the HUDs that should see changed files are prepared.
 */
#include "ui/hud/RetainedHud.h"

#include <cstdint>

#include <json/value.h>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "platform/Sys.h"
#include "ui/RetainedCVars.h"
#include "ui/SessionPrefetchMenus.h"
#include "ui/hud/HudJson.h"
#include "ui/hud/LegacyHudLayout.h"
#include "ui/host/EngineHost.h"

// Null means no catalog has been built since the last Precache. A catalog holding an error is kept
// as well, so one unreadable file is not read again by every HUD that prepares after it.
std::shared_ptr<const kaRetainedHud::Catalog> kaRetainedHud::catalog;

namespace {

// The legacy HUD GUIs the retained route replays, as HUD keys.
const char *const retainedHudRoots[28] = {"guis/hud.gui", "guis/hud_kravok.gui", "guis/cursor.gui",
	"guis/mphud.gui", "guis/wristcomm.gui", "guis/wristcomm_kravok.gui", "guis/scoreboard.gui", "guis/summary.gui",
	"guis/mpmsgmode.gui", "guis/cinematic.gui", "guis/e3cinematic.gui", "guis/vehicles/hud.gui",
	"guis/vehicles/airdef_cannon.gui", "guis/vehicles/medchange.gui", "guis/vehicles/mdisp.gui",
	"guis/vehicles/kravok_noise.gui", "guis/vehicles/blank.gui", "guis/tzxhud.gui", "guis/tzxhud_kravok.gui",
	"guis/tzx_cannon_hud.gui", "guis/dropshiphealth.gui", "guis/mcchealth.gui", "guis/introcinematic.gui",
	"guis/vehicles/speederplayerhud.gui", "guis/vehicles/gev_hud.gui", "guis/vehicles/mcc/cannonplayerhud.gui",
	"guis/vehicles/airassault/turretplayerhud.gui", "guis/vehicles/turret_hud.gui"};

std::string RetainedHudKey(const char *name) {
	// Catalog entries and looked-up names must both pass through here, otherwise spellings that
	// normalise alike would not meet.
	return std::string(Key(name).c_str());
}

bool RetainedHudStartsWith(const std::string &text, const char *prefix) {
	// Searching backwards from position 0 can match only at the start, so the rest of the text is
	// never scanned.
	return text.rfind(prefix, 0) == 0;
}

// The file whole; false when it cannot be read or is longer than limit, with why in error.
bool RetainedHudRead(const char *path, std::string &text, long *stamp, size_t limit, std::string &error) {
	// Only the too-large result writes the error. For other failures the caller's preset text
	// stands, so it must be filled in beforehand. The stamp may be null, as it is for the
	// registry.
	const fsReadWithin_t read = FS_ReadFileWithin(fileSystem, path, limit, text, stamp);
	if (read == FS_READ_TOO_LARGE) {
		error = std::string(path) + " exceeds the 16 MiB source limit";
	}
	return read == FS_READ_OK;
}

bool RetainedHudReadable(const std::string &path) {
	// Zero passes the test, so an empty file counts as readable.
	return fileSystem != nullptr && fileSystem->ReadFile(path.c_str(), nullptr) >= 0;
}

bool RetainedHudVersionOne(const Json::Value *version) {
	// Only a JSON integer is accepted: 1 passes, while 1.0, "1" and true are refused by the type
	// test.
	return version != nullptr && (version->type() == Json::intValue || version->type() == Json::uintValue) &&
	       version->asLargestInt() == 1;
}

} // namespace

// ---- the catalog ----

std::shared_ptr<const kaRetainedHud::Catalog> kaRetainedHud::BuildCatalog(const std::string &registry,
                                                                         const std::string &artwork,
                                                                         long artworkStamp) {
	// Failure is signalled solely by a non-empty error in the returned catalog, never by a null
	// pointer, so each refusing path must set a text.
	auto built = std::make_shared<Catalog>();
	Json::Value root;
	const Json::Value *materials = nullptr;
	const Json::Value *images = nullptr;
	const Json::Value *aliases = nullptr;
	bool valid = velmor::ui::HudJsonParse(registry, root) && root.isObject();
	if (valid) {
		materials = velmor::ui::HudJsonMember(root, "materials");
		images = velmor::ui::HudJsonMember(root, "images");
		aliases = velmor::ui::HudJsonMember(root, "imageAliases");
		// The aliases are optional, so absent and null both pass, while materials and images must
		// be present with the right type.
		valid = RetainedHudVersionOne(velmor::ui::HudJsonMember(root, "version")) && materials != nullptr &&
		        materials->isObject() && images != nullptr && images->isArray() &&
		        (aliases == nullptr || aliases->isNull() || aliases->isObject());
	}
	if (!valid) {
		built->error = "invalid retained HUD coverage registry";
		return built;
	}
	// All three tables are type-checked before any entry is copied, so a bad element refuses the
	// registry while the catalog's tables are still empty.
	const Json::Value::Members materialNames = materials->getMemberNames();
	for (const std::string &name : materialNames) {
		if (!(*materials)[name].isString()) {
			built->error = "invalid HUD material mapping";
			return built;
		}
	}
	for (const Json::Value &element : *images) {
		if (!element.isString()) {
			built->error = "invalid HUD image mapping";
			return built;
		}
	}
	const Json::Value::Members aliasNames =
	    aliases != nullptr && aliases->isObject() ? aliases->getMemberNames() : Json::Value::Members();
	for (const std::string &name : aliasNames) {
		if (!(*aliases)[name].isString()) {
			built->error = "invalid HUD image alias";
			return built;
		}
	}
	// Member names come sorted, so of two that normalise alike the first in that order stays.
	for (const std::string &name : materialNames) {
		built->materials.emplace(RetainedHudKey(name.c_str()), (*materials)[name].asString());
	}
	for (const Json::Value &element : *images) {
		built->images.insert(RetainedHudKey(element.asCString()));
	}
	for (const std::string &name : aliasNames) {
		built->imageAliases.emplace(RetainedHudKey(name.c_str()), (*aliases)[name].asString());
	}

	// The artwork is parsed here only when no prefetched parse is handed over. Precache is what
	// requests that prefetch.
	built->prefetched = UI_RetainedTakePrefetched(Artwork, artwork.size(), artwork, artworkStamp, built->document);
	if (!built->prefetched) {
		std::vector<velmor::ui::Diagnostic> diagnostics;
		if (!built->document.Load(artwork, diagnostics)) {
			built->error = !diagnostics.empty() && !diagnostics[0].message.empty() ? diagnostics[0].message
			                                                                       : "retained HUD view unavailable";
			// A refused catalog holds nothing, whichever of its two files refused it.
			built->materials.clear();
			built->images.clear();
			built->imageAliases.clear();
		}
	}
	return built;
}

// ---- one HUD ----

kaRetainedHud::Impl::~Impl() {
	RetainedUI_DestroyView(view);
}

void kaRetainedHud::Impl::Report(const char *source, const std::string &reason) {
	if (reported.count(reason) != 0) {
		return;
	}
	// Reasons are remembered without their source and for this HUD only. Once the set is full, one
	// closing warning is printed and new reasons are dropped silently, which bounds both memory
	// and log output.
	if (reported.size() >= MAX_REPORTED) {
		if (!reportsCut) {
			reportsCut = true;
			common->Warning("HUD coverage: %s: further reasons not shown", source);
		}
		return;
	}
	reported.insert(reason);
	common->Warning("HUD coverage: %s: %s; using stock presentation", source, reason.c_str());
}

bool kaRetainedHud::Impl::Resolve(const char *name, Mapping &mapping, std::string &reason) {
	const std::string received = name != nullptr ? name : "";
	// The cache is keyed by the name as received, which saves normalising it for every primitive
	// of every frame. Two spellings of one material therefore take two entries.
	const auto cached = mappings.find(received);
	if (cached != mappings.end()) {
		mapping = cached->second;
		return true;
	}
	const std::string key = RetainedHudKey(received.c_str());
	mapping = Mapping();
	// Materials are tried first, so a name listed as both material and image gets the vector
	// artwork. Objective pictures and level shots need no registry entry: gfx/objectives/map1
	// resolves as an image by its prefix alone.
	const auto artwork = catalog->materials.find(key);
	if (artwork != catalog->materials.end()) {
		mapping.artwork = artwork->second;
	} else if (catalog->images.count(key) != 0 || RetainedHudStartsWith(key, "gfx/objectives/") ||
	           RetainedHudStartsWith(key, "levelshots/")) {
		mapping.isImage = true;
		// Without an alias the image name stays empty, which tells Draw to keep the primitive's
		// own material.
		const auto alias = catalog->imageAliases.find(key);
		if (alias != catalog->imageAliases.end()) {
			mapping.image = alias->second;
		}
	} else {
		reason = "unmapped material " + key;
		return false;
	}
	// A full cache is emptied whole rather than trimmed. This costs only repeated lookups, since
	// the result has already been copied to the caller. Unmapped names are not cached.
	if (mappings.size() >= MAX_MAPPINGS) {
		mappings.clear();
	}
	mappings.emplace(received, mapping);
	return true;
}

kaRetainedHud::kaRetainedHud() : impl(new Impl) {}

kaRetainedHud::~kaRetainedHud() {
	delete impl;
}

void kaRetainedHud::Reset() {
	Impl *old = impl;
	// A fresh state forgets the view, the mappings, the reported reasons and the prepared flag, so
	// the next draw prepares again from the catalog current at that time.
	impl = new Impl;
	delete old;
}

bool kaRetainedHud::Usable() const {
	// A HUD that has not been prepared yet counts as usable, so its first draw gets a chance.
	return !impl->prepared || impl->view != nullptr;
}

bool kaRetainedHud::DrawSucceeded() const {
	return impl->drawSucceeded;
}

bool kaRetainedHud::Prepare(const char *source) {
	if (source == nullptr) {
		source = "";
	}
	if (impl->prepared) {
		return impl->view != nullptr;
	}
	// Set before any step that can fail, so the work below runs once per HUD and is not repeated
	// every frame. Only Reset clears it.
	impl->prepared = true;
	// A layout owned by a mod is declined without a warning, before any file is read.
	if (kaLegacyHudLayout::ModOwns(source)) {
		return false;
	}
	const int start = Sys_Milliseconds();
	const bool shared = catalog != nullptr;
	if (!shared) {
		std::string registry;
		std::string artwork;
		long stamp = 0;
		std::string why = "missing retained artwork catalog";
		// The registry is game data as the artwork is: a member stating gigabytes is not read whole.
		if (!RetainedHudRead(Registry, registry, nullptr, RETAINED_DOCUMENT_SOURCE_LIMIT, why) ||
		    !RetainedHudRead(Artwork, artwork, &stamp, RETAINED_DOCUMENT_SOURCE_LIMIT, why)) {
			auto missing = std::make_shared<Catalog>();
			missing->error = why;
			catalog = missing;
		} else {
			catalog = BuildCatalog(registry, artwork, stamp);
		}
	}
	// The HUD holds its own reference, so Precache can drop the shared catalog while this HUD
	// keeps resolving against the one its view was loaded from.
	impl->catalog = catalog;
	if (!impl->catalog->error.empty()) {
		impl->Report(source, impl->catalog->error);
		return false;
	}
	impl->view = RetainedUI_CreateView(nullptr, nullptr);
	if (impl->view == nullptr) {
		impl->Report(source, "retained HUD view unavailable");
		return false;
	}
	RetainedUI_NameView(impl->view, source);
	std::vector<velmor::ui::Diagnostic> diagnostics;
	if (!RetainedUI_LoadParsedView(impl->view, impl->catalog->document, Artwork, diagnostics)) {
		impl->Report(source, !diagnostics.empty() && !diagnostics[0].message.empty() ? diagnostics[0].message
		                                                                            : "retained HUD view unavailable");
		return false;
	}
	common->Printf("RETAINED_HUD_LOADED %s\n", source);
	common->DPrintf("retained HUD %s loaded in %d ms (%s)\n", source, Sys_Milliseconds() - start,
	                shared ? "artwork shared"
	                       : (impl->catalog->prefetched ? "artwork parse prefetched" : "artwork parsed here"));
	return true;
}

bool kaRetainedHud::Draw(const char *source, std::vector<velmor::ui::HudPrimitive> &&primitives) {
	if (source == nullptr) {
		source = "";
	}
	impl->drawSucceeded = false;
	if (!Prepare(source) || !RetainedUI_PrepareView(impl->view)) {
		return false;
	}
	velmor::ui::Viewport viewport;
	if (!RetainedUI_DefaultViewport(viewport)) {
		return false;
	}
	// The caller's list is taken over only now. The failures above leave it intact, while any
	// failure below leaves it empty.
	std::vector<velmor::ui::HudPrimitive> owned = std::move(primitives);
	int vectors = 0;
	int glyphs = 0;
	int images = 0;
	for (velmor::ui::HudPrimitive &primitive : owned) {
		if (primitive.glyph) {
			glyphs++;
			continue;
		}
		Impl::Mapping mapping;
		std::string reason;
		// One unmapped material abandons the whole HUD before anything is handed to the view, so a
		// frame never mixes retained and stock parts.
		if (!impl->Resolve(primitive.material.c_str(), mapping, reason)) {
			impl->Report(source, reason);
			return false;
		}
		if (mapping.isImage) {
			if (!mapping.image.empty()) {
				primitive.material = mapping.image.c_str();
			}
			images++;
		} else {
			primitive.artwork = mapping.artwork.c_str();
			vectors++;
		}
	}
	// Noted before the list is moved away. An empty frame must not use up the single coverage
	// line.
	const bool empty = owned.empty();
	std::string error;
	if (!RetainedUI_SetHudPresentation(impl->view, std::move(owned), viewport, error)) {
		impl->Report(source, error.empty() ? "retained HUD view unavailable" : error);
		return false;
	}
	impl->drawSucceeded = RetainedUI_DrawViewRoot(impl->view, viewport);
	// Printed once, for the first successful draw with content. Three glyphs, two artwork
	// materials and one image give vectors=2 glyphs=3 images=1.
	if (impl->drawSucceeded && !impl->coverageReported && !empty) {
		common->Printf("HUD_COVERAGE source=%s renderer=retained vectors=%d glyphs=%d images=%d legacy=0\n", source,
		               vectors, glyphs, images);
		impl->coverageReported = true;
	}
	return impl->drawSucceeded;
}

// ---- routes and precache ----

bool kaRetainedHud::Covers(const char *path) {
	if (path == nullptr) {
		return false;
	}
	// The path is normalised but the table entries are not, so a new entry must be written in
	// normalised form to match.
	const kaStr key = Key(path);
	for (const char *root : retainedHudRoots) {
		if (key.Cmp(root) == 0) {
			return true;
		}
	}
	return false;
}

bool kaRetainedHud::Eligible(const char *path) {
	return path != nullptr && ui_retained.GetBool() && Covers(path);
}

std::vector<std::pair<std::string, bool>> kaRetainedHud::PrecacheList() {
	// The flag in each pair says whether the image is precached as additive.
	std::vector<std::pair<std::string, bool>> list = {{"fonts/english/bigchars", false},
		{"_repeat/gfx/guis/hud/ekg.tga", true}, {"_repeat/gfx/guis/hud/s_ekg.tga", true},
		{"_repeat/gfx/guis/hud/s_ekg2.tga", true}, {"_repeat/gfx/guis/hud/waveform.tga", true}};

	std::string text;
	std::string why;
	Json::Value root;
	if (RetainedHudRead(Registry, text, nullptr, RETAINED_DOCUMENT_SOURCE_LIMIT, why) && velmor::ui::HudJsonParse(text, root) &&
	    root.isObject()) {
		const Json::Value *images = velmor::ui::HudJsonMember(root, "images");
		const Json::Value *aliases = velmor::ui::HudJsonMember(root, "imageAliases");
		if (images != nullptr && images->isArray() && (aliases == nullptr || aliases->isNull() || aliases->isObject())) {
			std::set<std::string> seen;
			for (const Json::Value &element : *images) {
				// Unlike the catalog build, which refuses the registry over one bad element, this
				// list skips it and keeps the rest.
				if (!element.isString()) {
					continue;
				}
				std::string name = element.asString();
				const Json::Value *alias = aliases != nullptr ? velmor::ui::HudJsonMember(*aliases, name.c_str()) : nullptr;
				if (alias != nullptr) {
					if (!alias->isString()) {
						continue;
					}
					name = alias->asString();
				}
				// Duplicates are tested after aliasing, so two images sharing one alias target are
				// listed once.
				if (!seen.insert(name).second) {
					continue;
				}
				// These three icons are listed only when a .tga or .dds file for them can be read,
				// so their absence causes no precache request.
				if ((name == "gfx/guis/hud/icons/gun_corecannon" || name == "gfx/guis/hud/icons/gun_freezegun" ||
				     name == "gfx/guis/hud/icons/gun_flamegun") &&
				    !RetainedHudReadable(name + ".tga") && !RetainedHudReadable("dds/" + name + ".dds")) {
					continue;
				}
				// The seven-character prefix becomes the flag: tz-add/gfx/a is listed as gfx/a
				// with additive set.
				if (name.size() > 6 && RetainedHudStartsWith(name, "tz-add/")) {
					list.emplace_back(name.substr(7), true);
				} else {
					list.emplace_back(name, false);
				}
			}
		}
	}

	if (fileSystem != nullptr) {
		kaFileList *files = fileSystem->ListFilesTree("gfx/objectives", ".tga", true);
		if (files != nullptr) {
			for (int i = 0; i < files->GetNumFiles(); i++) {
				kaStr name = files->GetFile(i);
				name.StripFileExtension();
				list.emplace_back(name.c_str(), false);
			}
			// The names were copied into the list above, so nothing refers to the file list once
			// it is freed.
			fileSystem->FreeFileList(files);
		}
	}
	return list;
}

void kaRetainedHud::Precache() {
	// Done before the setting is tested, so a stale catalog is dropped even while retained drawing
	// is off.
	catalog = nullptr;
	if (!ui_retained.GetBool()) {
		return;
	}
	const char *const paths[1] = {Artwork};
	UI_RetainedPrefetchDocuments(paths, 1);
	if (declManager == nullptr) {
		return;
	}
	// A name the declaration manager must not be handed (too long, control bytes) is left out; one
	// warning tells how many were, however many files a folder holds.
	int skipped = 0;
	std::string first;
	for (const auto &[name, additive] : PrecacheList()) {
		if (!name.empty() && !RetainedUI_PrecacheImage(name.c_str(), additive)) {
			// The name is kept only for the first failure. If a and then b are refused, the count
			// ends at 2 and the name stays a.
			first = skipped++ == 0 ? name : first;
		}
	}
	if (skipped > 0) {
		common->Warning("retained HUD images not precached: %d, the first %.200s", skipped, first.c_str());
	}
}
