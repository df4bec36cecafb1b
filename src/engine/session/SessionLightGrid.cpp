// Light-grid baking on demand: the session parses the command, walks the batch of maps, loads each
// one and hands the bake itself to the render system.

#include "engine/session/SessionLightGrid.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"

// A replaceable function pointer, read only by Session_WaitForLightGridBakeView, so the time limit
// of that wait can run on a different clock.
int (*Session_LightGridBakeClock)() = Sys_Milliseconds;

namespace {

// The wait for a render view ends at whichever of these two limits is reached first.
constexpr int VIEW_WAIT_MSEC = 10000;
constexpr int VIEW_WAIT_MAX_FRAMES = 240;

// A loose bake needs one atlas of each kind for every baked area. IsAtlasArtifact spells out the
// same three names, so a new kind must be added there too or its files would survive a cleanup.
const char *const atlasKinds[] = {"amb", "vis", "pos"};

// atoi's reading, except that a run of digits too long for an int saturates instead of wrapping.
int ReadLeadingInteger(const char *text) {
	bool negative = false;
	if (*text == '+' || *text == '-') {
		negative = *text == '-';
		text++;
	}
	int64_t value = 0;
	for (; *text >= '0' && *text <= '9'; text++) {
		value = value * 10 + (*text - '0');
		// The cap is one above INT_MAX so that a long negative number can still reach INT_MIN:
		// "-99999999999" is held at 2147483648 and then negated. A positive one is brought down to
		// INT_MAX below. Capping at each digit also keeps the 64-bit value from overflowing.
		if (value > static_cast<int64_t>(INT_MAX) + 1) {
			value = static_cast<int64_t>(INT_MAX) + 1;
		}
	}
	if (negative) {
		value = -value;
	}
	if (value > INT_MAX) {
		value = INT_MAX;
	}
	return static_cast<int>(value);
}

int Clamp(int value, int low, int high) {
	return value < low ? low : (value > high ? high : value);
}

// Keeps every grid dimension at 1 or more. Text that atof cannot read counts as 0 and so becomes
// 1, as do "0.5" and negative numbers.
float ReadGridValue(const char *text) {
	const float value = static_cast<float>(std::atof(text));
	// Written so that a value that is not a number is raised too.
	return value >= 1.0f ? value : 1.0f;
}

bool ListHas(const kaList<kaStr> &list, const kaStr &name) {
	for (int i = 0; i < list.Num(); i++) {
		if (list[i].Icmp(name.c_str()) == 0) {
			return true;
		}
	}
	return false;
}

// Drops empty names, and names that differ only in case from one already listed; the first
// spelling is kept.
void AppendUnique(kaList<kaStr> &list, const kaStr &name) {
	if (name.Length() > 0 && !ListHas(list, name)) {
		list.Append(name);
	}
}

// Expects a name from Session_NormalizeLightGridMapName. With "maps/" or backslashes still in it,
// a multiplayer map would be taken for a single-player one.
bool IsMultiplayerMapName(const char *name) {
	return kaStr::Icmpn(name, "mp/", 3) == 0;
}

bool FileFound(const char *relativePath) {
	return fileSystem != nullptr && fileSystem->FindFile(relativePath, true) != 0;
}

bool CheatsEnabled() {
	return cvarSystem != nullptr && kaAsyncNetwork::AreCheatsEnabled();
}

const char *CVarString(const char *name) {
	return cvarSystem != nullptr ? cvarSystem->GetCVarString(name) : "";
}

void LightGridSetCVar(const char *name, const char *value) {
	if (cvarSystem != nullptr) {
		cvarSystem->SetCVarString(name, value);
	}
}

// The quit is queued at the end of the command buffer, so the bake command returns before it runs.
void AppendQuit() {
	if (cmdSystem != nullptr) {
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "quit\n");
	}
}

bool HasPrimaryView() {
	return renderSystem != nullptr && renderSystem->HasPrimaryRenderView();
}

// The value options in the order their prefixes are tried.
enum valueOption_t { OPT_RESUME_INDEX, OPT_LIMIT, OPT_BOUNCE, OPT_SIZE, OPT_BLENDS, OPT_SAMPLES, OPT_COUNT };
// Indexed by valueOption_t, so the names must stay in the order of the enum.
const char *const valueOptionNames[OPT_COUNT] = {"resumeIndex", "limit", "bounce", "size", "blends", "samples"};

// Forces each value into its range instead of rejecting it: "samples9999" becomes 4096, and a
// value with no leading digits reads as 0 and takes the lowest setting. The start index and the
// bounces have no upper bound here.
void ApplyValueOption(lightGridBakeRequest_t &request, int option, int value) {
	lightGridBakeOptions_s &o = request.options;
	switch (option) {
	case OPT_RESUME_INDEX:
		request.startIndex = value < 0 ? 0 : value;
		break;
	case OPT_LIMIT:
		o.maxProbes = Clamp(value, 1, 16384);
		break;
	case OPT_BOUNCE:
		o.bounces = value < 1 ? 1 : value;
		break;
	case OPT_SIZE:
		o.captureSize = Clamp(value, 16, 1024);
		break;
	case OPT_BLENDS:
		o.blends = Clamp(value, 1, 32);
		break;
	case OPT_SAMPLES:
		o.samples = Clamp(value, 1, 4096);
		break;
	default:
		break;
	}
}

// Every map declaration's path, single-player and multiplayer apart, each without repeats.
void ScanMapDeclarations(kaList<kaStr> &singlePlayer, kaList<kaStr> &multiplayer) {
	if (fileSystem == nullptr) {
		return;
	}
	const int count = fileSystem->GetNumMaps();
	for (int i = 0; i < count; i++) {
		const kaDict *decl = fileSystem->GetMapDecl(i);
		if (decl == nullptr) {
			continue;
		}
		const kaKeyValue *path = decl->FindKey("path");
		// A declaration without a path gives an empty name, which AppendUnique drops.
		const kaStr name = Session_NormalizeLightGridMapName(path != nullptr ? path->Value().c_str() : "");
		AppendUnique(IsMultiplayerMapName(name.c_str()) ? multiplayer : singlePlayer, name);
	}
}

// Turns the parsed targets into the final map list. "all" wins over "all-mp", and either one wins
// over explicit names. A resume index counts into this list, so the same request has to produce
// the same order again after a module reload.
void BuildBatchList(lightGridBakeRequest_t &request) {
	if (request.all && request.allMultiplayer) {
		common->Printf("bakeLightGrids: ignoring 'all-mp' because 'all' was requested\n");
		request.allMultiplayer = false;
	}
	if ((request.all || request.allMultiplayer) && request.maps.Num() > 0) {
		common->Printf("bakeLightGrids: ignoring explicit map names because '%s' was requested\n",
		               request.all ? "all" : "all-mp");
		request.maps.Clear();
	}
	if (request.all || request.allMultiplayer) {
		kaList<kaStr> singlePlayer;
		kaList<kaStr> multiplayer;
		ScanMapDeclarations(singlePlayer, multiplayer);
		if (request.all) {
			request.maps = singlePlayer;
			// The multiplayer maps follow all the single-player ones, so the batch crosses from
			// one game module to the other only once along the list.
			for (int i = 0; i < multiplayer.Num(); i++) {
				request.maps.Append(multiplayer[i]);
			}
		} else {
			request.maps = multiplayer;
		}
		return;
	}
	kaList<kaStr> found;
	// Only explicitly named maps are checked for a .map file. If none is left, targetsNamed stays
	// set, and Session_RunLightGridBake reports that instead of baking the current map.
	for (int i = 0; i < request.maps.Num(); i++) {
		const kaStr &name = request.maps[i];
		if (FileFound(va("maps/%s.map", name.c_str()))) {
			found.Append(name);
		} else {
			common->Printf("bakeLightGrids: skipping missing map '%s'\n", name.c_str());
		}
	}
	request.maps = found;
}

// Accepts a file name that starts with "area" and contains one of the atlas names anywhere, so a
// name that goes on after ".tga", such as a ".prev" copy, is recognised as well.
bool IsAtlasArtifact(const char *path) {
	kaStr name = path;
	name.StripPath();
	if (name.Icmpn("area", 4) != 0) {
		return false;
	}
	return name.Find("_lightgrid_amb") >= 0 || name.Find("_lightgrid_vis") >= 0 || name.Find("_lightgrid_pos") >= 0;
}

} // namespace

// Reduces the ways of writing a map to one form: "maps\mp\foo.map" becomes "mp/foo". Backslashes
// go first, because the "maps/" prefix is only recognised with a forward slash. A null name gives
// an empty string.
kaStr Session_NormalizeLightGridMapName(const char *name) {
	kaStr result = name != nullptr ? name : "";
	result.BackSlashesToSlashes();
	result.StripLeading("maps/");
	result.StripFileExtension();
	return result;
}

void Session_PrintLightGridBakeUsage() {
	common->Printf("usage: bakeLightGrids [all | all-mp | <map> ...] [force] [-quit] [limit<num>] [bounce<num>] "
	               "[size<num>] [blends<num>] [samples<num>] [separateAreas] [grid ( x y z )]\n");
	common->Printf("If no map names are given, the currently loaded map is baked.\n");
	common->Printf("Without 'force', maps whose .lightgridpack output or required .lightgrid metadata plus area "
	               "atlas files already exist are skipped.\n");
	common->Printf("When map names, 'all', or 'all-mp' are given, velMor loads each map automatically, prints live "
	               "progress to the console/log, and writes .lightgridpack plus loose .lightgrid/TGA fallback "
	               "outputs to fs_savepath.\n");
	common->Printf("'separateAreas' rebuilds one portal-area probe layout at a time and streams .lightgrid metadata "
	               "during the bake to reduce peak CPU memory usage.\n");
	common->Printf("Multiplayer targets are cheat-protected; enable cheats first with 'sv_cheats 1' or "
	               "'net_allowCheats 1'.\n");
	common->Printf("This bake is diffuse-only and LDR. It does not output the KVT EXR/PBR light-grid data path.\n");
}

// Returns false when the command should stop, with the help or error text already printed. True
// does not promise any maps: an empty list with targetsNamed unset stands for the current map.
bool Session_ParseLightGridBakeArgs(const kaCmdArgs &args, lightGridBakeRequest_t &request) {
	// The renderer's defaults go in before any argument is read, so an option on the command line
	// overrides them.
	request = lightGridBakeRequest_t();
	if (renderSystem != nullptr) {
		renderSystem->GetDefaultLightGridBakeOptions(request.options);
	}

	const int argc = args.Argc();
	for (int i = 1; i < argc; i++) {
		const char *typed = args.Argv(i);
		kaStr token = typed;
		// Options are matched without their leading dash, so "force" and "-force" are the same.
		// The typed text is kept for messages and for map names.
		token.StripLeading('-');

		if (token.Icmp("h") == 0 || token.Icmp("help") == 0) {
			Session_PrintLightGridBakeUsage();
			return false;
		}
		if (token.Icmp("all") == 0) {
			request.targetsNamed = true;
			request.all = true;
			continue;
		}
		if (token.Icmp("all-mp") == 0 || token.Icmp("allmp") == 0) {
			request.targetsNamed = true;
			request.allMultiplayer = true;
			continue;
		}
		if (token.Icmp("force") == 0) {
			request.force = true;
			continue;
		}
		if (token.Icmp("quit") == 0 || token.Icmp("autoquit") == 0) {
			request.quit = true;
			continue;
		}
		if (token.Icmp("separateAreas") == 0 || token.Icmp("separate") == 0 || token.Icmp("streamAreas") == 0) {
			request.options.separateAreas = true;
			continue;
		}

		int option = 0;
		while (option < OPT_COUNT && token.IcmpPrefix(valueOptionNames[option]) != 0) {
			option++;
		}
		if (option < OPT_COUNT) {
			// The prefix matched without case, but only the exact word is taken off.
			kaStr value = token;
			value.StripLeading(valueOptionNames[option]);
			// Both spellings end up here: "limit64" leaves "64", while "limit 64" leaves nothing
			// and takes the next argument as its value.
			if (value.Length() == 0) {
				if (i + 1 >= argc) {
					common->Printf("bakeLightGrids: missing value for %s\n", typed);
					Session_PrintLightGridBakeUsage();
					return false;
				}
				value = args.Argv(++i);
			}
			ApplyValueOption(request, option, ReadLeadingInteger(value.c_str()));
			continue;
		}

		if (token.IcmpPrefix("grid") == 0) {
			const int following = argc - 1 - i;
			int first = i + 1;
			int consumed = 3;
			// The count is tested first, so the closing bracket is only looked up when five
			// arguments follow. In the bracketed form the numbers start one place later, and five
			// arguments are used up instead of three.
			if (following >= 5 && kaStr::Cmp(args.Argv(i + 1), "(") == 0 && kaStr::Cmp(args.Argv(i + 5), ")") == 0) {
				first = i + 2;
				consumed = 5;
			} else if (following < 3) {
				common->Printf("bakeLightGrids: expected 'grid x y z' or 'grid ( x y z )'\n");
				Session_PrintLightGridBakeUsage();
				return false;
			}
			for (int axis = 0; axis < 3; axis++) {
				request.options.gridSize[axis] = ReadGridValue(args.Argv(first + axis));
			}
			// The loop's own increment steps over the word itself. With "grid" at 2 and three bare
			// numbers, i becomes 5 and the next argument read is 6.
			i += consumed;
			continue;
		}

		// No option matched, so a leading dash means a mistyped option and not a map name.
		if (typed[0] == '-') {
			common->Printf("bakeLightGrids: unknown option '%s'\n", typed);
			Session_PrintLightGridBakeUsage();
			return false;
		}

		const kaStr name = Session_NormalizeLightGridMapName(typed);
		// A map named twice is baked once, at its first place in the list.
		if (name.Length() > 0 && !ListHas(request.maps, name)) {
			request.maps.Append(name);
			request.targetsNamed = true;
		}
	}

	// Done after the last argument, since "all" may come after map names that it overrides.
	BuildBatchList(request);
	return true;
}

// Bakes the current map when no target was named; otherwise loads and bakes the listed maps in
// turn. The batch ends at the first map that fails. When a map needs the other game module, the
// rest is handed to Session_ReloadLightGridBakeBatch and continues in a new command. A requested
// quit is queued only when the work succeeds or nothing is left to do.
void Session_RunLightGridBake(const kaCmdArgs &args) {
	lightGridBakeRequest_t request;
	if (!Session_ParseLightGridBakeArgs(args, request)) {
		return;
	}

	Sys_ShowConsole(1, false);

	const kaList<kaStr> &maps = request.maps;
	const int count = maps.Num();
	if (count == 0) {
		// Every named target was dropped as missing, so the current map is not baked in its place.
		if (request.targetsNamed) {
			common->Printf("bakeLightGrids: no valid map targets were found.\n");
			return;
		}
		if (Session_BakeLightGridCurrentMap(request.options, request.force)) {
			if (request.quit) {
				AppendQuit();
			}
		} else if (!sessLocal.mapRunning) {
			common->Printf("bakeLightGrids: no map target was provided and no current map is loaded.\n");
			Session_PrintLightGridBakeUsage();
		}
		return;
	}

	// The index counts from zero: with 5 maps, a start index of 5 leaves nothing to bake.
	if (request.startIndex >= count) {
		common->Printf("bakeLightGrids: all requested maps are already complete.\n");
		if (request.quit) {
			AppendQuit();
		}
		return;
	}

	common->Printf("bakeLightGrids: batch mode with %i map(s), starting at %i\n", count, request.startIndex + 1);
	for (int i = request.startIndex; i < count; i++) {
		const char *name = maps[i].c_str();
		const bool multiplayer = IsMultiplayerMapName(name);
		// Tested map by map, so the maps ahead of the first protected one have been baked by the
		// time the batch stops here.
		if (multiplayer && !CheatsEnabled()) {
			common->Printf("bakeLightGrids: multiplayer target '%s' is cheat-protected. Set sv_cheats 1 or "
			               "net_allowCheats 1 before baking.\n",
			               name);
			return;
		}
		// The module has to fit the map before the map is loaded. The reload gets i and not i + 1,
		// because this map is still to be baked.
		if (kaStr::Icmp(CVarString("com_activeGameModule"), multiplayer ? "game_mp" : "game_sp") != 0) {
			Session_ReloadLightGridBakeBatch(request.options, maps, request.all, request.allMultiplayer,
			                                 request.force, request.quit, i, multiplayer);
			return;
		}
		common->Printf("bakeLightGrids: [%i/%i] loading %s\n", i + 1, count, name);
		if (!Session_LoadLightGridBakeMap(name)) {
			return;
		}
		// A map skipped because its outputs exist also returns true, so finished maps do not end
		// the batch.
		if (!Session_BakeLightGridCurrentMap(request.options, request.force)) {
			return;
		}
	}
	common->Printf("bakeLightGrids: batch completed for %i map(s)\n", count);
	if (request.quit) {
		AppendQuit();
	}
}

// Writes the whole request out again as a command for the other game module to run.
// Session_ParseLightGridBakeArgs reads it back, so each token must be one it accepts, and an
// option added to the parser must be added here or it is lost at the switch.
void Session_ReloadLightGridBakeBatch(const lightGridBakeOptions_s &options, const kaList<kaStr> &maps, bool all,
                                      bool allMultiplayer, bool force, bool quit, int startIndex,
                                      bool wantsMultiplayer) {
	const char *module = wantsMultiplayer ? "game_mp" : "game_sp";

	std::vector<kaStr> tokens;
	tokens.push_back("velmor_resumeBakeLightGrids");
	// A full batch is passed on as one word and listed again after the reload. An explicit list is
	// passed whole, with the finished maps in it, because startIndex counts from its beginning.
	if (all) {
		tokens.push_back("all");
	} else if (allMultiplayer) {
		tokens.push_back("all-mp");
	} else {
		for (int i = 0; i < maps.Num(); i++) {
			tokens.push_back(maps[i]);
		}
	}
	if (force) {
		tokens.push_back("force");
	}
	if (quit) {
		tokens.push_back("-quit");
	}
	// The values are always written out, since the resumed command starts from the renderer's
	// defaults and would otherwise lose what the user typed.
	const struct {
		const char *name;
		int value;
	} values[] = {{"-limit", options.maxProbes},
	              {"-bounce", options.bounces},
	              {"-size", options.captureSize},
	              {"-blends", options.blends},
	              {"-samples", options.samples}};
	for (const auto &v : values) {
		tokens.push_back(v.name);
		tokens.push_back(va("%i", v.value));
	}
	if (options.separateAreas) {
		tokens.push_back("separateAreas");
	}
	// Uses the form without brackets, so exactly three numbers must follow. They are rounded to
	// three decimals.
	tokens.push_back("-grid");
	for (int axis = 0; axis < 3; axis++) {
		tokens.push_back(va("%.3f", options.gridSize[axis]));
	}
	tokens.push_back("-resumeIndex");
	tokens.push_back(va("%i", startIndex));

	// An argument list cut short would lose maps or the start index, and the resumed batch would
	// start over and switch modules again without end.
	size_t textLength = 0;
	for (const kaStr &token : tokens) {
		// The extra one allows for a separator or terminator after each token, so "all" counts as
		// 4.
		textLength += static_cast<size_t>(token.Length()) + 1;
	}
	if (tokens.size() > static_cast<size_t>(kaCmdArgs::MAX_COMMAND_ARGS) ||
	    textLength > static_cast<size_t>(kaCmdArgs::MAX_COMMAND_STRING)) {
		common->Printf("bakeLightGrids: the remaining batch is too long to continue after switching to %s; bake "
		               "fewer maps per command\n",
		               module);
		return;
	}
	kaCmdArgs resume;
	for (const kaStr &token : tokens) {
		resume.AppendArg(token.c_str());
	}

	// Nothing is changed until the command is known to fit, so a batch refused above leaves the
	// game type and the next module as they were.
	LightGridSetCVar("si_gameType", wantsMultiplayer ? "DM" : "singleplayer");
	LightGridSetCVar("com_nextGameModule", module);
	common->Printf("bakeLightGrids: reloading engine into %s to continue at map %i of %i\n", module, startIndex + 1,
	               maps.Num());
	if (cmdSystem != nullptr) {
		cmdSystem->SetupReloadGameModule(resume);
	}
}

// Stops the running session, starts the map and waits until it can be rendered. The game module
// must already suit the map, which Session_RunLightGridBake checks, and the name must be
// normalized for the multiplayer test to work.
bool Session_LoadLightGridBakeMap(const char *mapName) {
	sessLocal.StopInternal(false);
	if (!IsMultiplayerMapName(mapName)) {
		LightGridSetCVar("si_gameType", "singleplayer");
		LightGridSetCVar("si_map", mapName);
		sessLocal.StartNewGame(mapName, true, "");
	} else {
		if (cvarSystem != nullptr && cvarSystem->GetCVarInteger("net_serverDedicated") != 0) {
			common->Printf("bakeLightGrids: forcing net_serverDedicated 0 so multiplayer maps can render during "
			               "baking\n");
			cvarSystem->SetCVarInteger("net_serverDedicated", 0);
		}
		LightGridSetCVar("si_gameType", "DM");
		LightGridSetCVar("si_map", mapName);
		if (cmdSystem != nullptr) {
			kaCmdArgs spawn;
			spawn.AppendArg("spawnServer");
			spawn.AppendArg(mapName);
			// Executed at once rather than queued, because mapRunning is tested right after it.
			cmdSystem->BufferCommandArgs(CMD_EXEC_NOW, spawn);
		}
	}
	// Neither way of starting a map has its result checked, so this flag is what tells success
	// from failure.
	if (!sessLocal.mapRunning) {
		common->Printf("bakeLightGrids: failed to load map '%s'\n", mapName);
		return false;
	}
	return Session_WaitForLightGridBakeView(mapName);
}

// Runs frames until the renderer has a primary view, which the bake needs, and gives up after 10
// seconds or 240 frames. A view that is already there returns true without running a frame.
bool Session_WaitForLightGridBakeView(const char *mapName) {
	// Without a graphics device no view will come, however long the wait.
	if (renderSystem != nullptr && renderSystem->IsOpenGLRunning()) {
		const int start = Session_LightGridBakeClock();
		int frames = 0;
		while (Session_LightGridBakeClock() - start < VIEW_WAIT_MSEC) {
			if (renderSystem->HasPrimaryRenderView()) {
				if (frames > 0) {
					common->Printf("bakeLightGrids: render view ready for %s after %i warm-up frame(s)\n", mapName,
					               frames);
				}
				return true;
			}
			common->GUIFrame(false, true);
			// renderSystem is a global that may have changed during the frame, and the next pass
			// would dereference it.
			if (++frames >= VIEW_WAIT_MAX_FRAMES || renderSystem == nullptr) {
				break;
			}
		}
	}
	common->Printf("bakeLightGrids: timed out waiting for render view after loading '%s'\n", mapName);
	// The last frame may have brought the view after the loop's own test, so it is tested once
	// more.
	return HasPrimaryView();
}

// Returns true when the bake succeeds and also when matching outputs make it unnecessary; false
// ends a batch. The view must be ready before the outputs are checked, and old outputs are removed
// before the new bake starts.
bool Session_BakeLightGridCurrentMap(const lightGridBakeOptions_s &options, bool force) {
	// Needed here as well as in the batch loop, because a bake without map names comes straight to
	// this method.
	if ((kaAsyncNetwork::server.IsActive() || kaAsyncNetwork::client.IsActive()) && !CheatsEnabled()) {
		common->Printf("bakeLightGrids: the current multiplayer map is cheat-protected. Set sv_cheats 1 or "
		               "net_allowCheats 1 before baking.\n");
		return false;
	}
	if (sessLocal.mapRunning && !HasPrimaryView()) {
		if (!Session_WaitForLightGridBakeView(CVarString("si_map"))) {
			return false;
		}
	}

	kaStr mapName;
	int areaCount = 0;
	// mapName can be filled in even when the answer is false, and the forced cleanup below depends
	// on that.
	const bool complete = Session_CurrentLightGridOutputsComplete(options, mapName, areaCount);
	if (complete && !force) {
		common->Printf("bakeLightGrids: skipping %s because packed or loose light-grid outputs already exist for %i "
		               "baked area(s)\n",
		               mapName.c_str(), areaCount);
		return true;
	}
	if (complete) {
		common->Printf("bakeLightGrids: force requested; cleaning existing outputs for %s\n", mapName.c_str());
		Session_RemoveLightGridBakeOutputsForMap(mapName.c_str());
	} else if (force && mapName.Length() > 0) {
		// Incomplete outputs can still leave files behind, for example a pack baked with other
		// options, so a forced bake clears those too.
		common->Printf("bakeLightGrids: force requested; removing any stale outputs for %s before baking\n",
		               mapName.c_str());
		Session_RemoveLightGridBakeOutputsForMap(mapName.c_str());
	}
	if (renderSystem == nullptr) {
		common->Printf("bakeLightGrids: no primary world/view loaded.\n");
		return false;
	}
	// A map whose name could not be found out is passed as null, not as an empty string.
	return renderSystem->BakeCurrentLightGrids(options, mapName.Length() > 0 ? mapName.c_str() : nullptr);
}

// Either a pack file or the loose files are enough, but they must match the given options as well
// as exist. Both results are reset first and filled in once the map is known, so a false return
// may still carry the name and area count.
bool Session_CurrentLightGridOutputsComplete(const lightGridBakeOptions_s &options, kaStr &mapName,
                                             int &areaCount) {
	mapName.Empty();
	areaCount = 0;
	if (renderSystem == nullptr) {
		return false;
	}
	char reportedName[LIGHTGRID_BAKE_MAP_NAME_LENGTH] = {};
	int areaIndexes[LIGHTGRID_BAKE_MAX_AREAS];
	int reportedAreas = 0;
	if (!renderSystem->GetCurrentLightGridBakeInfo(options, reportedName, LIGHTGRID_BAKE_MAP_NAME_LENGTH,
	                                               areaIndexes, LIGHTGRID_BAKE_MAX_AREAS, reportedAreas)) {
		return false;
	}
	// Ends the text inside the buffer, whatever the renderer wrote there.
	reportedName[LIGHTGRID_BAKE_MAP_NAME_LENGTH - 1] = '\0';
	// The index list cannot hold every area, so completeness cannot be judged. Leaving before
	// mapName is set also means that a forced bake removes nothing.
	if (reportedAreas > LIGHTGRID_BAKE_MAX_AREAS) {
		common->Warning("Session_CurrentLightGridOutputsComplete: %d bake areas exceed the %d-entry buffer",
		                reportedAreas, LIGHTGRID_BAKE_MAX_AREAS);
		return false;
	}
	const kaStr name = Session_NormalizeLightGridMapName(reportedName);
	if (name.Length() == 0) {
		return false;
	}
	mapName = name;
	// A negative count is treated as no areas, in which case the matching metadata alone counts as
	// complete.
	areaCount = reportedAreas < 0 ? 0 : reportedAreas;

	kaStr metadataPath;
	kaStr atlasFolder;
	kaStr packPath;
	Session_BuildLightGridOutputPaths(name.c_str(), metadataPath, atlasFolder, packPath);
	if (FileFound(packPath.c_str()) && renderSystem->LightGridPackFileMatchesBakeOptions(packPath.c_str(), options)) {
		return true;
	}
	if (!FileFound(metadataPath.c_str()) ||
	    !renderSystem->LightGridFileMatchesBakeOptions(metadataPath.c_str(), options)) {
		return false;
	}
	// Every area needs all three atlases, so 2 areas mean 6 files. The number in the file name
	// comes from areaIndexes, not from i: an entry of 7 looks for "area7_lightgrid_amb.tga" and
	// its two companions.
	for (int i = 0; i < areaCount; i++) {
		for (const char *kind : atlasKinds) {
			if (!FileFound(va("%s/area%i_lightgrid_%s.tga", atlasFolder.c_str(), areaIndexes[i], kind))) {
				return false;
			}
		}
	}
	return true;
}

// The check for finished outputs and the cleanup both take their paths from here, so they agree on
// where the files are. For "mp/foo" the results are "maps/mp/foo.lightgrid", "env/maps/mp/foo" and
// "maps/mp/foo.lightgridpack".
void Session_BuildLightGridOutputPaths(const char *mapName, kaStr &metadataPath, kaStr &atlasFolder,
                                       kaStr &packPath) {
	const char *name = mapName != nullptr ? mapName : "";
	metadataPath = va("maps/%s.lightgrid", name);
	atlasFolder = va("env/maps/%s", name);
	packPath = va("maps/%s.lightgridpack", name);
}

void Session_RemoveLightGridBakeOutputsForMap(const char *mapName) {
	if (fileSystem == nullptr) {
		return;
	}
	kaStr metadataPath;
	kaStr atlasFolder;
	kaStr packPath;
	Session_BuildLightGridOutputPaths(mapName, metadataPath, atlasFolder, packPath);
	// The metadata and the pack may each have a ".prev" and a ".baking" companion, which go with
	// them. Removal names fs_savepath, the place the bake writes to.
	for (const kaStr *path : {&metadataPath, &packPath}) {
		fileSystem->RemoveFile(path->c_str(), "fs_savepath");
		fileSystem->RemoveFile((*path + ".prev").c_str(), "fs_savepath");
		fileSystem->RemoveFile((*path + ".baking").c_str(), "fs_savepath");
	}
	// The atlases are found by listing the folder, not by area number, so those of areas no longer
	// baked are removed too.
	Session_RemoveLightGridAtlasArtifacts(atlasFolder.c_str(), ".tga");
	Session_RemoveLightGridAtlasArtifacts(atlasFolder.c_str(), ".prev");
}

// Removes the atlas files with the given extension from one map's folder. The list belongs to the
// file system and must be handed back through FreeFileList once it has been walked.
void Session_RemoveLightGridAtlasArtifacts(const char *atlasFolder, const char *extension) {
	if (fileSystem == nullptr) {
		return;
	}
	kaFileList *list = fileSystem->ListFiles(atlasFolder, extension, true, true);
	if (list == nullptr) {
		return;
	}
	for (int i = 0; i < list->GetNumFiles(); i++) {
		const char *path = list->GetFile(i);
		// The folder may hold other images with the same extension, and these are left alone.
		if (IsAtlasArtifact(path)) {
			fileSystem->RemoveFile(path, "fs_savepath");
		}
	}
	fileSystem->FreeFileList(list);
}

void Session_BakeLightGrids_f(const kaCmdArgs &args) {
	Session_RunLightGridBake(args);
}

// Runs the same code as the user's command. A resumed batch differs only in its arguments, where
// the resume index tells it which map comes next.
void Session_velMorResumeBakeLightGrids_f(const kaCmdArgs &args) {
	Session_RunLightGridBake(args);
}
