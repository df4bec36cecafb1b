/*
 * Renders square pictures of the loaded map and writes them under the save path, either as a level
 * shot or as probes read from a request file. A level shot resolves a base name, captures a centre
 * view and four neighbours by shifting one projection, scales them to tiles and writes TGA, DDS
 * and a camera text line. A probe request is split into lines, and its lines become single views
 * with an optional depth buffer, or nested level shots. Both paths need a primary view and world,
 * whose request supplies the view fields a camera does not replace. Captures are steered through
 * the shift and depth globals and flags in tr, which are put back afterwards.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/Common.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "lib/dict/Dict.h"
#include "lib/math/Angles.h"
#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"
#include "lib/text/CmdArgs.h"
#include "renderer/codecs/DxtEncoder.h"
#include "renderer/codecs/ImageWrite.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/capture/CaptureResample.h"
#include "renderer/system/capture/LevelShot.h"
#include "renderer/system/capture/Screenshot.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorld.h"

// Offsets the projection of a tile capture, in half-widths and half-heights of the frustum being
// rendered. R_CaptureLevelShotTileRGBA sets the three values for its captures and clears them
// before it returns.
bool tr_levelshotProjectionShiftActive = false;
float tr_levelshotProjectionShiftX = 0.0f;
float tr_levelshotProjectionShiftY = 0.0f;
// Names the depth target of a single probe. RunProbe points it at a local buffer and resets it
// right after the capture, so the pointer does not outlive that buffer.
levelshotDepthCapture_s tr_levelshotDepthCapture;
int lastLevelshotNumber = 0;

namespace {

const float kToDegrees = 57.295776f;
const float kToRadians = 0.017453292f;
const float kCaptureAspect = 1.3333334f;
// Pixels rendered beyond each side of a piece and then cut off, when the window is too small for a
// whole capture.
const int kGuardBand = 64;

const char *const kTileSuffixes[5] = {"", "_left", "_right", "_top", "_bottom"};
// The view spans -1 to 1 on both axes, so a shift of 2 is one whole picture: the left tile ends
// exactly where the centre tile begins. The order must match kTileSuffixes.
const float kTileShifts[5][2] = {{0.0f, 0.0f}, {-2.0f, 0.0f}, {2.0f, 0.0f}, {0.0f, 2.0f}, {0.0f, -2.0f}};

bool IsBlank(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Leading and trailing spaces and tabs, then trailing white space, then surrounding quotes.
kaStr TrimToken(const char *text) {
	std::string s = text != nullptr ? text : "";
	size_t start = 0;
	while (start < s.size() && (s[start] == ' ' || s[start] == '\t')) {
		start++;
	}
	size_t end = s.size();
	while (end > start && (IsBlank(s[end - 1]) || s[end - 1] == '\v' || s[end - 1] == '\f')) {
		end--;
	}
	kaStr out = s.substr(start, end - start).c_str();
	out.StripQuotes();
	return out;
}

// A whole decimal integer; no sign of a number or trailing text is refused.
bool ParseInteger(const char *text, int &value) {
	if (text == nullptr || *text == '\0') {
		return false;
	}
	errno = 0;
	char *end = nullptr;
	const long parsed = std::strtol(text, &end, 10);
	// Leaves value untouched on failure. "12x" and the empty string are refused, and so is
	// -2147483648, since the lower bound is one above it. The bounds are needed where long is
	// wider than int.
	if (end == text || *end != '\0' || errno == ERANGE || parsed < -2147483647L || parsed > 2147483647L) {
		return false;
	}
	value = static_cast<int>(parsed);
	return true;
}

void WindowSize(int &width, int &height) {
	width = glConfig.windowWidth;
	height = glConfig.windowHeight;
}

float WindowAspect() {
	int width = 0;
	int height = 0;
	WindowSize(width, height);
	// A window without width or height falls back to 4:3, which also avoids a division by zero.
	return width < 1 || height < 1 ? kCaptureAspect : static_cast<float>(width) / static_cast<float>(height);
}

// The view axis as pitch, yaw and roll in degrees.
kaAngles ViewAngles(const renderView_s &view) {
	kaAngles angles = view.axis.ToAngles();
	// Adding zero turns the -0 of a level axis into 0 for the text files.
	angles.pitch += 0.0f;
	angles.yaw += 0.0f;
	angles.roll += 0.0f;
	return angles;
}

// The rectangle is given in 640x480 units whatever the capture's pixel size, which is passed
// separately.
void SetVirtualScreenRect(renderView_s &view) {
	view.x = 0;
	view.y = 0;
	view.width = 640;
	view.height = 480;
}

// Packs a square RGBA picture into a DDS file in memory: a 128-byte header followed by one level
// of 4x4 blocks. Sizes round up to whole blocks, so 5 becomes 8 and 1 becomes 4. The caller must
// supply size * size * 4 bytes with size at least 1.
std::vector<uint8_t> BuildDDS(const uint8_t *rgba, int size) {
	const int padded = (size + 3) & ~3;
	// A single alpha byte below 255 selects DXT5; otherwise DXT1 does at half the size.
	bool opaque = true;
	const size_t pixels = static_cast<size_t>(size) * static_cast<size_t>(size);
	for (size_t i = 0; i < pixels && opaque; i++) {
		opaque = rgba[i * 4 + 3] == 255;
	}
	// The encoders take whole blocks: the last column and row repeat into the padding.
	std::vector<uint8_t> source(static_cast<size_t>(padded) * padded * 4);
	for (int y = 0; y < padded; y++) {
		const int sy = y < size ? y : size - 1;
		for (int x = 0; x < padded; x++) {
			const int sx = x < size ? x : size - 1;
			std::memcpy(&source[(static_cast<size_t>(y) * padded + x) * 4],
			            rgba + (static_cast<size_t>(sy) * size + sx) * 4, 4);
		}
	}
	const size_t blockBytes = opaque ? 8 : 16;
	// An opaque 512 picture has 128 * 128 blocks of 8 bytes, which is 131072, and so makes a file
	// of 131200 bytes.
	const size_t linearSize = static_cast<size_t>(padded / 4) * static_cast<size_t>(padded / 4) * blockBytes;
	std::vector<uint8_t> file(128 + linearSize, 0);
	// Writes the low byte first, as DDS requires, whatever the byte order of the machine.
	auto put = [&file](size_t offset, uint32_t value) {
		for (int i = 0; i < 4; i++) {
			file[offset + i] = static_cast<uint8_t>(value >> (8 * i));
		}
	};
	std::memcpy(&file[0], "DDS ", 4);
	put(4, 124);
	put(8, 0x81007);
	// Height and width are the real size, not the padded one, so a reader ignores the repeated
	// edge pixels. Header fields not set here stay zero from the vector's construction.
	put(12, static_cast<uint32_t>(size));
	put(16, static_cast<uint32_t>(size));
	put(20, static_cast<uint32_t>(linearSize));
	put(76, 32);
	put(80, 4);
	std::memcpy(&file[84], opaque ? "DXT1" : "DXT5", 4);
	put(108, 0x1000);
	if (opaque) {
		kaDxtEncoder::CompressImageDXT1Fast_Generic(source.data(), file.data() + 128, padded, padded);
	} else {
		kaDxtEncoder::CompressImageDXT5Fast_Generic(source.data(), file.data() + 128, padded, padded);
	}
	return file;
}

// Yields a numbered name without its extension, because callers append tile suffixes and
// extensions of their own.
void NumberedName(kaStr &out) {
	kaStr name;
	R_ScreenshotFilename(lastLevelshotNumber, "screenshots/levelshot", name, ".tga");
	name.StripFileExtension();
	out = name;
}

// Writes base only on success, which lets R_NormalizeLevelShotBaseName try several candidates on
// the same output. A declaration with no "loadimage", or an empty one, counts as not found.
bool FindDecl(const kaStr &candidate, kaStr &base) {
	kaDict dict;
	if (!R_GetLevelShotMapDeclForNormalizedPath(candidate, dict)) {
		return false;
	}
	const kaKeyValue *image = dict.FindKey("loadimage");
	if (image == nullptr || image->Value().Length() == 0) {
		return false;
	}
	base = image->Value();
	base.BackSlashesToSlashes();
	base.StripFileExtension();
	return true;
}

} // namespace

void R_NormalizeLevelShotEntityFilterToken(const char *text, kaStr &out) {
	out = TrimToken(text);
}

// Reduces different spellings of a map to one form for comparison: "maps\game\foo.map" becomes
// "game/foo". Slashes are converted first so that the "maps/" prefix is recognised in either
// style; its case does not matter. Null gives an empty path.
void R_NormalizeLevelShotMapDeclPath(const char *text, kaStr &out) {
	kaStr path = text != nullptr ? text : "";
	path.BackSlashesToSlashes();
	path = TrimToken(path.c_str());
	path.StripFileExtension();
	if (kaStr::Icmpn(path.c_str(), "maps/", 5) == 0) {
		path = path.c_str() + 5;
	}
	out = path;
}

// Expects a path already reduced by R_NormalizeLevelShotMapDeclPath. It tries the declaration of
// that name first and then scans the whole map list, reducing each entry's "path" the same way.
// out is written only on a match.
bool R_GetLevelShotMapDeclForNormalizedPath(const kaStr &path, kaDict &out) {
	if (path.Length() == 0) {
		return false;
	}
	if (fileSystem == nullptr) {
		return false;
	}
	// The file system's map list holds every map declaration first, by its index, as a copy of its
	// dictionary with "path" set to its name; the renderer module reaches declarations only so.
	if (declManager != nullptr) {
		const kaDecl *decl = declManager->FindType(DECL_MAPDEF, path.c_str(), false);
		const kaDict *map = decl != nullptr ? fileSystem->GetMapDecl(decl->Index()) : nullptr;
		if (map != nullptr) {
			out = *map;
			return true;
		}
	}
	const int count = fileSystem->GetNumMaps();
	for (int i = 0; i < count; i++) {
		const kaDict *map = fileSystem->GetMapDecl(i);
		if (map == nullptr) {
			continue;
		}
		const kaKeyValue *mapPath = map->FindKey("path");
		kaStr normalized;
		R_NormalizeLevelShotMapDeclPath(mapPath != nullptr ? mapPath->Value().c_str() : "", normalized);
		// FilenameCompare answers true when the names differ.
		if (normalized.Length() > 0 && !fileSystem->FilenameCompare(normalized.c_str(), path.c_str())) {
			out = *map;
			return true;
		}
	}
	return false;
}

// Picks the base name for the output files, without suffix or extension. The loaded world's name
// is preferred and si_map is used when there is none. Declarations are then tried from the most
// specific name down, followed by a load screen path built from the map's file name, and finally a
// numbered name.
void R_NormalizeLevelShotBaseName(kaStr &out) {
	kaStr mapName;
	if (tr.primaryWorld != nullptr && tr.primaryWorld->GetMapName()[0] != '\0' &&
	    std::strcmp(tr.primaryWorld->GetMapName(), "<FREED>") != 0) {
		mapName = tr.primaryWorld->GetMapName();
	} else if (cvarSystem != nullptr) {
		mapName = cvarSystem->GetCVarString("si_map");
	}
	if (mapName.Length() == 0) {
		NumberedName(out);
		return;
	}
	kaStr filter;
	R_NormalizeLevelShotEntityFilterToken(cvarSystem != nullptr ? cvarSystem->GetCVarString("si_entityFilter") : "",
	                                      filter);
	kaStr token = mapName;
	token.BackSlashesToSlashes();
	token = TrimToken(token.c_str());
	// "map filter" in one text: the part after the last blank is the filter unless one is set.
	int lastBlank = -1;
	for (int i = 0; i < token.Length(); i++) {
		if (IsBlank(token[i])) {
			lastBlank = i;
		}
	}
	// "game/bar ctf" splits into "game/bar" and the filter "ctf". With si_entityFilter set, the
	// tail is still cut off, but the cvar's value is the filter used.
	if (lastBlank > 0) {
		kaStr after;
		R_NormalizeLevelShotEntityFilterToken(token.c_str() + lastBlank + 1, after);
		kaStr before = token.Mid(0, lastBlank);
		// Quotes are stripped after blanks, so a quoted name can still end in a blank; its tail is
		// then empty and the token stays whole.
		if (after.Length() > 0 && before.Length() > 0) {
			token = before;
			if (filter.Length() == 0) {
				filter = after;
			}
		}
	}
	kaStr path;
	R_NormalizeLevelShotMapDeclPath(token.c_str(), path);
	if (path.Length() > 0) {
		// "game/bar" with the filter "ctf" looks for "game/bar_ctf" first and falls back to
		// "game/bar". Blanks inside the filter become underscores.
		if (filter.Length() > 0) {
			kaStr filtered = path;
			filtered += "_";
			filtered += filter;
			filtered = TrimToken(filtered.c_str());
			filtered.BackSlashesToSlashes();
			filtered.ReplaceChar(' ', '_');
			if (FindDecl(filtered, out)) {
				return;
			}
		}
		if (FindDecl(path, out)) {
			return;
		}
		// The "_first" variant is a last attempt made only without a filter, so a filter that
		// matched nothing does not end up with another variant's image.
		if (filter.Length() == 0) {
			kaStr first = path;
			first += "_first";
			if (FindDecl(first, out)) {
				return;
			}
		}
	}
	// No declaration matched, so the directory and extension are dropped: "maps/game/foo.map"
	// gives "gfx/guis/loadscreens/foo".
	kaStr base;
	mapName.ExtractFileBase(base);
	if (base.Length() == 0) {
		NumberedName(out);
		return;
	}
	out = "gfx/guis/loadscreens/";
	out += base;
}

void R_LevelShotApplyCamera(renderView_s &view, const kaVec3 &origin, const kaAngles &angles, float fovX,
                            float aspect) {
	view.origin = origin;
	view.axis = angles.ToMat3();
	view.fovX = fovX;
	// Aspect applies to the half-angle tangents, not to the angles. For fovX 90 at 4:3, tan 45 is
	// 1, divided by 1.3333 is 0.75, and twice its arctangent is about 73.74 degrees.
	view.fovY = 2.0f * std::atan(std::tan(fovX * 0.5f * kToRadians) / aspect) * kToDegrees;
}

// Fills rgba, which must hold width * height * 4 bytes, with the view moved by the given shift.
// One capture is enough if the window covers the requested size; otherwise the picture is put
// together from smaller captures, each with a narrower field of view and its own shift. Bad sizes
// or a null buffer return before any global is touched.
void R_CaptureLevelShotTileRGBA(int width, int height, const renderView_s &view, float shiftX, float shiftY,
                                uint8_t *rgba) {
	if (width < 1 || height < 1 || rgba == nullptr) {
		return;
	}
	// Entity culling is off while the frustum is shifted, and the previous setting comes back at
	// the end.
	const bool savedSkipCulling = tr.skipEntityCulling;
	tr.skipEntityCulling = true;
	tr_levelshotProjectionShiftActive = true;
	int windowWidth = 0;
	int windowHeight = 0;
	WindowSize(windowWidth, windowHeight);
	if (windowWidth >= width && windowHeight >= height) {
		tr_levelshotProjectionShiftX = shiftX;
		tr_levelshotProjectionShiftY = shiftY;
		renderView_s copy = view;
		R_CaptureTiledPixelsRGBA(width, height, &copy, rgba);
	} else {
		// The guard band on both sides has to fit into the window too, so an 800 pixel window
		// leaves 672. The floor of 16 keeps the divisors below positive when the window is
		// narrower than the bands.
		const int tileWidth = windowWidth - 2 * kGuardBand > 16 ? windowWidth - 2 * kGuardBand : 16;
		const int tileHeight = windowHeight - 2 * kGuardBand > 16 ? windowHeight - 2 * kGuardBand : 16;
		const int columns = (width + tileWidth - 1) / tileWidth;
		const int rows = (height + tileHeight - 1) / tileHeight;
		const float tanX = std::tan(view.fovX * 0.5f * kToRadians);
		const float tanY = std::tan(view.fovY * 0.5f * kToRadians);
		const float W = static_cast<float>(width);
		const float H = static_cast<float>(height);
		std::vector<uint8_t> sub;
		for (int r = 0; r < rows; r++) {
			// Proportional edges cover the height without gaps or overlap, and the last one lands
			// exactly on it: 1000 in 3 rows splits at 0, 333, 666 and 1000. The product is taken
			// in 64 bits so that it cannot overflow an int.
			const int y0 = static_cast<int>(static_cast<int64_t>(r) * height / rows);
			const int y1 = static_cast<int>(static_cast<int64_t>(r + 1) * height / rows);
			// Row 0 is the top of the picture, so y runs down from 1 while the pixel rows count
			// up. The edges lie outside the kept rows by the guard band.
			const float top = 1.0f + shiftY - 2.0f * static_cast<float>(y0 - kGuardBand) / H;
			const float bottom = 1.0f + shiftY - 2.0f * static_cast<float>(y1 + kGuardBand) / H;
			const float hy = (top - bottom) / 2.0f;
			const float fovY = 2.0f * std::atan(tanY * hy) * kToDegrees;
			const float rowShift = ((top + bottom) / 2.0f) / hy;
			for (int c = 0; c < columns; c++) {
				const int x0 = static_cast<int>(static_cast<int64_t>(c) * width / columns);
				const int x1 = static_cast<int>(static_cast<int64_t>(c + 1) * width / columns);
				// Example: width 1024 in an 800 pixel window gives 2 columns, the first keeping
				// pixels 0 to 512. Its edges are -1.125 and 0.125, so hx is 0.625 and a 90 degree
				// view narrows to about 64 degrees.
				const float left = 2.0f * static_cast<float>(x0 - kGuardBand) / W + shiftX - 1.0f;
				const float right = 2.0f * static_cast<float>(x1 + kGuardBand) / W + shiftX - 1.0f;
				const float hx = (right - left) / 2.0f;
				renderView_s copy = view;
				copy.fovX = 2.0f * std::atan(tanX * hx) * kToDegrees;
				copy.fovY = fovY;
				// The shift is counted in half-widths of the narrowed frustum, hence the division
				// by hx: the centre at -0.5 over 0.625 gives -0.8.
				tr_levelshotProjectionShiftX = ((left + right) / 2.0f) / hx;
				tr_levelshotProjectionShiftY = rowShift;
				const int subWidth = x1 - x0 + 2 * kGuardBand;
				const int subHeight = y1 - y0 + 2 * kGuardBand;
				sub.assign(static_cast<size_t>(subWidth) * static_cast<size_t>(subHeight) * 4u, 0);
				R_CaptureTiledPixelsRGBA(subWidth, subHeight, &copy, sub.data());
				// Only the middle of the piece is copied, so whatever happens at its borders does
				// not show as a seam in the result.
				for (int y = y0; y < y1; y++) {
					const uint8_t *from =
					    sub.data() + (static_cast<size_t>(y - y0 + kGuardBand) * subWidth + kGuardBand) * 4u;
					std::memcpy(rgba + (static_cast<size_t>(y) * width + x0) * 4u, from,
					            static_cast<size_t>(x1 - x0) * 4u);
				}
			}
		}
	}
	// Views rendered later must not inherit the last piece's shift.
	tr_levelshotProjectionShiftX = 0.0f;
	tr_levelshotProjectionShiftY = 0.0f;
	tr_levelshotProjectionShiftActive = false;
	tr.skipEntityCulling = savedSkipCulling;
}

// Writes one tile twice, as TGA and as DDS, under base plus suffix. The empty suffix of the centre
// tile leaves the base name as it is. rgba must hold size * size * 4 bytes.
void R_WriteLevelShotTile(const kaStr &base, const char *suffix, const uint8_t *rgba, int size) {
	kaStr name = base;
	name += suffix;
	kaStr tga = name;
	tga += ".tga";
	R_WriteTGA(tga.c_str(), rgba, size, size, false, "fs_savepath");
	const std::vector<uint8_t> dds = BuildDDS(rgba, size);
	kaStr ddsName = name;
	ddsName += ".dds";
	if (fileSystem != nullptr) {
		fileSystem->WriteFile(ddsName.c_str(), dds.data(), static_cast<int>(dds.size()), "fs_savepath");
	}
}

// While it lives, the views rendered are captures with their own cameras, never the primary view;
// an error that ends a capture still ends it.
struct levelShotProbeViews_t {
	// The earlier value is kept instead of assuming false, because a level shot can run inside a
	// probe request; when the inner guard ends, the outer one still needs the flag set.
	levelShotProbeViews_t() : saved(tr.capturingProbeViews) { tr.capturingProbeViews = true; }
	~levelShotProbeViews_t() { tr.capturingProbeViews = saved; }
	// A copy would restore the flag a second time, at the end of its own life.
	levelShotProbeViews_t(const levelShotProbeViews_t &) = delete;
	levelShotProbeViews_t &operator=(const levelShotProbeViews_t &) = delete;
	const bool saved;
};

// Takes 1, 2, 8 or 9 arguments, counting the command itself: nothing, a size, or a size with six
// camera numbers and an optional fovX. Without a camera, the primary view's position and direction
// are used.
void R_LevelShot_f(const kaCmdArgs &args) {
	const int argc = args.Argc();
	int size = 512;
	bool camera = false;
	bool usage = argc > 9 || (argc >= 3 && argc <= 7);
	if (!usage && argc >= 2) {
		usage = !ParseInteger(args.Argv(1), size) || size < 1 || size > LEVELSHOT_MAX_SIZE;
		camera = argc >= 8;
	}
	if (usage) {
		common->Printf("usage: levelshot\n       levelshot <size>\n"
		               "       levelshot <size> <x> <y> <z> <pitch> <yaw> <roll> [fovX]\n");
		return;
	}
	float origin[3] = {0.0f, 0.0f, 0.0f};
	float angles[3] = {0.0f, 0.0f, 0.0f};
	float fovX = 90.0f;
	if (camera && !R_ParseLevelShotCamera(args, 2, origin, angles, fovX)) {
		common->Printf("levelshot: the camera needs six finite numbers and an optional fovX between 1 and 179\n");
		return;
	}
	kaStr base;
	R_NormalizeLevelShotBaseName(base);
	if (tr.primaryView == nullptr || tr.primaryWorld == nullptr) {
		common->Printf("No primary view.\n");
		return;
	}
	renderView_s view = tr.primaryView->request;
	const int tileSize = size > 1 ? size : 1;
	// Clamped as a float: a huge or non-numeric supersample must not reach the integer conversion.
	const float scaled = static_cast<float>(tileSize) * r_levelshotSupersample.GetFloat() + 0.5f;
	int captureHeight = tileSize;
	if (scaled >= static_cast<float>(LEVELSHOT_MAX_CAPTURE_HEIGHT)) {
		captureHeight = LEVELSHOT_MAX_CAPTURE_HEIGHT;
	} else if (scaled > static_cast<float>(tileSize)) {
		captureHeight = static_cast<int>(scaled);
	}
	int captureWidth = static_cast<int>(static_cast<float>(captureHeight) * kCaptureAspect + 0.5f);
	captureWidth = captureWidth < 1 ? 1 : captureWidth;
	if (camera) {
		R_LevelShotApplyCamera(view, kaVec3(origin[0], origin[1], origin[2]), kaAngles(angles[0], angles[1], angles[2]),
		                       fovX, kCaptureAspect);
	} else {
		// The primary view's field of view belongs to the window's shape, so it is converted to
		// the 4:3 of the capture.
		R_LevelShotNormalizeFovToAspect(tr.primaryView->request, WindowAspect(), kCaptureAspect, view.fovX,
		                                view.fovY);
	}
	SetVirtualScreenRect(view);
	if (console != nullptr) {
		console->Close();
	}
	// Hides the view owner's own entities from the pictures. The old value is put back right after
	// the last capture, ahead of the early return for a failed resample.
	const bool savedHide = tr.hideViewOwnedEntities;
	tr.hideViewOwnedEntities = true;
	levelShotProbeViews_t probeViews;
	// Each capture is brought to its tile at once, so only one capture is held at a time.
	std::vector<uint8_t> capture(static_cast<size_t>(captureWidth) * static_cast<size_t>(captureHeight) * 4u);
	std::vector<std::vector<uint8_t>> tiles(5);
	bool resampled = true;
	for (int i = 0; i < 5; i++) {
		R_CaptureLevelShotTileRGBA(captureWidth, captureHeight, view, kTileShifts[i][0], kTileShifts[i][1],
		                           capture.data());
		tiles[i].assign(static_cast<size_t>(tileSize) * static_cast<size_t>(tileSize) * 4u, 0);
		// The call stands before the && so that the remaining tiles are still processed after a
		// failure.
		resampled = R_ResampleLevelShotTileRGBA(capture.data(), captureWidth, captureHeight, tileSize,
		                                        tiles[i].data()) && resampled;
	}
	tr.hideViewOwnedEntities = savedHide;
	if (!resampled) {
		common->Warning("levelshot: failed to resample one or more tiles");
		return;
	}
	// Files are written only after all five tiles have been resampled, so a resampling failure
	// leaves no partial set behind.
	for (int i = 0; i < 5; i++) {
		R_WriteLevelShotTile(base, kTileSuffixes[i], tiles[i].data(), tileSize);
	}
	kaStr text = base;
	text.SetFileExtension(".txt");
	kaFile *file = fileSystem != nullptr ? fileSystem->OpenFileWrite(text.c_str(), "fs_savepath") : nullptr;
	if (file != nullptr) {
		const kaAngles viewAngles = ViewAngles(view);
		char line[512];
		// The six numbers are in the order the command takes its camera, so the line can be passed
		// back after a size to repeat the shot.
		const int length = std::snprintf(line, sizeof(line), "%.6f %.6f %.6f %.6f %.6f %.6f\n", view.origin.x,
		                                 view.origin.y, view.origin.z, viewAngles.pitch, viewAngles.yaw,
		                                 viewAngles.roll);
		// snprintf returns the length it needed, which may exceed the buffer; such a line is
		// written as nothing rather than read past the end.
		file->Write(line, length > 0 && length < static_cast<int>(sizeof(line)) ? length : 0);
		fileSystem->CloseFile(file);
	}
	common->Printf("Wrote %s(.tga/.dds) and _left/_right/_top/_bottom tiles from %dx%d 4:3 source captures\n",
	               base.c_str(), captureWidth, captureHeight);
}

namespace {

void CaptureProbe(int width, int height, renderView_s *view, std::vector<uint8_t> &rgba) {
	rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u, 0);
	R_CaptureTiledPixelsRGBA(width, height, view, rgba.data());
}

bool WriteProbeTGA(const char *name, const uint8_t *rgba, int width, int height) {
	return R_WriteTGA(name, rgba, width, height, false, "fs_savepath");
}

int WriteProbeFile(const char *name, const void *data, int size) {
	return fileSystem != nullptr ? fileSystem->WriteFile(name, data, size, "fs_savepath") : -1;
}

// A probe's width or height: decimal, anything else reads as 0 and fails the size check.
int ProbeDimension(const char *text) {
	int value = 0;
	return ParseInteger(text, value) ? value : 0;
}

// Matches exactly "after <time>", ignoring case. Any other form is treated as an ordinary line
// and, with two tokens, ends up among the rejected ones.
bool IsAfterLine(const kaCmdArgs &tokens, int &time) {
	return tokens.Argc() == 2 && kaStr::Icmp(tokens.Argv(0), "after") == 0 && ParseInteger(tokens.Argv(1), time);
}

// One probe line of four or more tokens; true when it was rendered.
bool RunProbe(const kaCmdArgs &tokens, const levelshotProbeServices_s &services) {
	const int count = tokens.Argc();
	// The short form is "name width height current", with an optional fifth token "depth".
	const bool current = (count == 4 || count == 5) && kaStr::Icmp(tokens.Argv(3), "current") == 0;
	// Name, width and height, six camera numbers and fovX make 10 tokens, and "depth" makes 11.
	// Unlike the levelshot command, this form cannot leave fovX out.
	const bool explicitCamera = count == 10 || count == 11;
	bool depth = false;
	if (count == 5) {
		depth = kaStr::Icmp(tokens.Argv(4), "depth") == 0;
	} else if (count == 11) {
		depth = kaStr::Icmp(tokens.Argv(10), "depth") == 0;
	}
	const bool wellFormed = (current && (count == 4 || depth)) || (explicitCamera && (count == 10 || depth));
	const kaStr name = tokens.Argv(0);
	if (!wellFormed || name.Length() == 0) {
		common->Warning("levelshotProbe: malformed probe '%s'", tokens.Args(1, -1));
		return false;
	}
	const int width = ProbeDimension(tokens.Argv(1));
	const int height = ProbeDimension(tokens.Argv(2));
	if (width < 16 || width > LEVELSHOT_MAX_SIZE || height < 16 || height > LEVELSHOT_MAX_SIZE) {
		common->Warning("levelshotProbe: bad probe size %dx%d for '%s'", width, height, name.c_str());
		return false;
	}
	// The caller has already checked the primary view. Working on a copy leaves its request
	// unchanged, while fields such as time carry over.
	renderView_s view = tr.primaryView->request;
	const float aspect = static_cast<float>(width) / static_cast<float>(height);
	if (current) {
		R_LevelShotNormalizeFovToAspect(tr.primaryView->request, WindowAspect(), aspect, view.fovX, view.fovY);
	} else {
		float origin[3];
		float angles[3];
		float fovX = 90.0f;
		if (!R_ParseLevelShotCamera(tokens, 3, origin, angles, fovX)) {
			common->Warning("levelshotProbe: bad camera for '%s'", name.c_str());
			return false;
		}
		R_LevelShotApplyCamera(view, kaVec3(origin[0], origin[1], origin[2]), kaAngles(angles[0], angles[1], angles[2]),
		                       fovX, aspect);
	}
	SetVirtualScreenRect(view);
	int windowWidth = 0;
	int windowHeight = 0;
	WindowSize(windowWidth, windowHeight);
	std::vector<float> depthBuffer;
	// Depth is taken only if the window covers the whole probe. Otherwise the colour picture is
	// still made, and the empty depthBuffer marks that no depth was asked of the capture.
	if (depth && (width > windowWidth || height > windowHeight)) {
		common->Warning("levelshotProbe: '%s' is larger than the %dx%d window; skipping its depth", name.c_str(),
		                windowWidth, windowHeight);
	} else if (depth) {
		// The buffer starts at -1 and captured at false, so a flag left from an earlier probe
		// cannot vouch for this one.
		depthBuffer.assign(static_cast<size_t>(width) * static_cast<size_t>(height), -1.0f);
		tr_levelshotDepthCapture.buffer = depthBuffer.data();
		tr_levelshotDepthCapture.width = width;
		tr_levelshotDepthCapture.height = height;
		tr_levelshotDepthCapture.captured = false;
	}
	std::vector<uint8_t> rgba;
	services.capture(width, height, &view, rgba);
	// Read before the reset on the next line, which clears the flag along with the pointer.
	const bool captured = !depthBuffer.empty() && tr_levelshotDepthCapture.captured;
	tr_levelshotDepthCapture = levelshotDepthCapture_s{};

	kaStr file = name;
	file += ".tga";
	services.writeTGA(file.c_str(), rgba.data(), width, height);
	if (captured) {
		file = name;
		file += ".depth";
		// Raw floats without a header, width * height of them; their dimensions are found in the
		// pose file.
		services.writeFile(file.c_str(), depthBuffer.data(), static_cast<int>(depthBuffer.size() * sizeof(float)));
	} else if (depth && !depthBuffer.empty()) {
		common->Warning("levelshotProbe: no depth was captured for '%s'", name.c_str());
	}
	const kaAngles viewAngles = ViewAngles(view);
	char pose[768];
	// Origin, angles, both fields of view, width, height, view time, and a final 1 or 0 telling
	// whether a depth file belongs to the probe.
	const int length = std::snprintf(pose, sizeof(pose), "%.6f %.6f %.6f %.6f %.6f %.6f %.6f %.6f %d %d %d %d\n",
	                                 view.origin.x, view.origin.y, view.origin.z, viewAngles.pitch,
	                                 viewAngles.yaw, viewAngles.roll, view.fovX, view.fovY, width, height,
	                                 static_cast<int>(view.time), captured ? 1 : 0);
	file = name;
	file += ".pose";
	services.writeFile(file.c_str(), pose, length > 0 && length < static_cast<int>(sizeof(pose)) ? length : 0);
	return true;
}

// A relative name that stays under its root: no leading separator, drive, backslash or ".." part.
bool RequestNameIsSafe(const char *name, const char *&reason) {
	reason = nullptr;
	if (name[0] == '\0') {
		reason = "empty name";
	} else if (name[0] == '/') {
		reason = "absolute name";
	} else if (std::strchr(name, ':') != nullptr || std::strchr(name, '\\') != nullptr) {
		reason = "drive or backslash in the name";
	} else {
		for (const char *part = name; part != nullptr && reason == nullptr;) {
			// Only a part that is exactly ".." counts: "a/../b" is refused, while "a..b" and "..a"
			// pass.
			if (part[0] == '.' && part[1] == '.' && (part[2] == '/' || part[2] == '\0')) {
				reason = "\"..\" in the name";
			}
			const char *slash = std::strchr(part, '/');
			part = slash != nullptr ? slash + 1 : nullptr;
		}
	}
	return reason == nullptr;
}

} // namespace

const levelshotProbeServices_s &R_LevelShotProbeDefaultServices() {
	// Built once on the first call and kept for the program's life, so the returned reference
	// stays valid. The table lets a caller of R_RunLevelShotProbeRequest substitute its own
	// capture and writers.
	static const levelshotProbeServices_s services = {CaptureProbe, WriteProbeTGA, WriteProbeFile, R_LevelShot_f};
	return services;
}

// False means the request was not started and may be tried again later: there is no primary view
// or world, or its "after" time has not come. True means its lines were worked through, even if
// some or all were rejected.
bool R_RunLevelShotProbeRequest(const char *text, size_t length, const levelshotProbeServices_s &services,
                                int &rendered, int &rejected) {
	rendered = 0;
	rejected = 0;
	if (tr.primaryView == nullptr || tr.primaryWorld == nullptr) {
		return false;
	}
	// Lines split at line feeds; a NUL byte ends nothing, it is only a character the tokenizer skips.
	std::vector<std::string> lines;
	size_t start = 0;
	// The loop runs one step past the text so that a last line without a line feed is kept. A
	// closing line feed yields an extra empty line, which is skipped later for having no tokens.
	for (size_t i = 0; i <= length; i++) {
		if (i == length || text[i] == '\n') {
			lines.emplace_back(text + start, i - start);
			start = i + 1;
		}
	}
	for (std::string &line : lines) {
		for (char &c : line) {
			// The lines go to the tokenizer as C strings, where a NUL would cut off the rest of
			// the line.
			c = c == '\0' ? ' ' : c;
		}
	}
	size_t first = 0;
	if (!lines.empty()) {
		kaCmdArgs tokens;
		tokens.TokenizeString(lines[0].c_str(), false);
		int after = 0;
		if (IsAfterLine(tokens, after)) {
			// Tested before the console is closed or a flag is set, so a request that is too early
			// changes nothing. Only the first line can delay a request.
			if (tr.primaryView->request.time < after) {
				return false;
			}
			first = 1;
		}
	}
	if (console != nullptr) {
		console->Close();
	}
	const bool savedHide = tr.hideViewOwnedEntities;
	tr.hideViewOwnedEntities = true;
	levelShotProbeViews_t probeViews;
	for (size_t i = first; i < lines.size(); i++) {
		kaCmdArgs tokens;
		tokens.TokenizeString(lines[i].c_str(), false);
		const int count = tokens.Argc();
		if (count == 0) {
			continue;
		}
		// Must come before the count check, since "levelshot" alone or with a size has fewer than
		// four tokens. The handler returns no result, so the line counts as rendered.
		if (kaStr::Icmp(tokens.Argv(0), "levelshot") == 0) {
			services.levelshot(tokens);
			// A nested level shot may have used the view's flags; probes run with them set.
			tr.hideViewOwnedEntities = true;
			rendered++;
		} else if (count < 4) {
			rejected++;
		} else if (RunProbe(tokens, services)) {
			rendered++;
		} else {
			rejected++;
		}
	}
	tr.hideViewOwnedEntities = savedHide;
	return true;
}

// Can be called repeatedly for the same name: a missing file, no primary view or a request that is
// not yet due returns silently, and a file that exists stays for the next call. It is removed only
// after its lines were worked through.
void R_LevelShotProbe_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("usage: levelshotProbe <requestFile>\n");
		return;
	}
	const char *request = args.Argv(1);
	// This text is reported only when fileSystem is null, as the name check is then skipped;
	// otherwise that check sets its own reason.
	const char *reason = "no file system";
	// The request is a file under the save path, and it is removed afterwards: a name that climbs
	// out of it must not be read, nor its file deleted.
	if (fileSystem == nullptr || !RequestNameIsSafe(request, reason)) {
		common->Warning("levelshotProbe: refusing request file '%s' (%s)", request, reason);
		return;
	}
	// Reading goes through the save path explicitly, the same root that RemoveFile is given below.
	const kaStr osPath = fileSystem->RelativePathToOSPath(request, "fs_savepath");
	kaFile *file = fileSystem->OpenExplicitFileRead(osPath.c_str());
	if (file == nullptr) {
		return;
	}
	if (tr.primaryView == nullptr || tr.primaryWorld == nullptr) {
		fileSystem->CloseFile(file);
		return;
	}
	const int length = file->Length();
	std::vector<char> text(length > 0 ? static_cast<size_t>(length) : 0u);
	// An empty or unreadable file becomes a request without lines: it still succeeds, and is
	// removed with both counts at 0.
	const int read = length > 0 ? file->Read(text.data(), length) : 0;
	fileSystem->CloseFile(file);
	int rendered = 0;
	int rejected = 0;
	if (!R_RunLevelShotProbeRequest(text.data(), read > 0 ? static_cast<size_t>(read) : 0u,
	                                R_LevelShotProbeDefaultServices(), rendered, rejected)) {
		return;
	}
	fileSystem->RemoveFile(request, "fs_savepath");
	common->Printf("levelshotProbe: rendered %d probe(s) from %s, rejected %d\n", rendered, request, rejected);
}
