/*
 * Sorts a GL renderer string into a device class by searching it for known name fragments. The
 * text is lowercased, stripped of (R) and (TM) marks and of repeated spaces, and then searched
 * group by group; the first hit decides. Null, empty or unmatched text gives the unknown class.
 */
#include "renderer/caps/RenderBackendCaps.h"

#include <cstring>
#include <string_view>

namespace {

// Markers in these tables must be lowercase, single-spaced and without (r) or (tm), because they
// are compared with normalized text.
const char *const softwareMarkers[] = {"llvmpipe", "softpipe", "swiftshader", "software rasterizer",
                                       "gdi generic", "basic render driver", "lavapipe"};
const char *const virtualMarkers[] = {"virgl", "svga3d", "virtualbox", "parallels"};
const char *const integratedMarkers[] = {
    "apple m", "apple gpu", "iris", "uhd graphics", "hd graphics", "intel graphics", "intel xe graphics",
    "radeon graphics", "radeon vega", "adreno", "mali", "immortalis", "xclipse", "powervr", "videocore", "v3d",
    "tegra", "radeon r7 graphics", "radeon r5 graphics", "radeon 610m", "radeon 660m", "radeon 680m",
    "radeon 740m", "radeon 760m", "radeon 780m", "radeon 820m", "radeon 840m", "radeon 860m", "radeon 880m",
    "radeon 890m", "radeon 8040s", "radeon 8050s", "radeon 8060s", "amd custom gpu", "arc graphics", "arc 1",
    "arc 2", "arc b390", "arc b370"};
// The short prefixes here depend on the integrated list being searched first: "Radeon R7 Graphics"
// is caught there, while "Radeon R7 370" falls through to "radeon r7".
const char *const discreteMarkers[] = {"geforce", "quadro", "nvidia rtx", "nvidia titan", "radeon rx", "radeon pro",
                                       "radeon r9", "radeon r7", "radeon vii", "arc a", "arc b"};

struct markerGroup_t {
	const char *const *markers;
	int count;
	rendererDeviceClass_t deviceClass;
};

// Order matters: a software or virtual marker wins over any GPU name, and the integrated names
// are tested before the discrete prefixes they extend.
const markerGroup_t groups[] = {
    {softwareMarkers, static_cast<int>(sizeof(softwareMarkers) / sizeof(softwareMarkers[0])),
     RENDERER_DEVICE_CLASS_SOFTWARE},
    {virtualMarkers, static_cast<int>(sizeof(virtualMarkers) / sizeof(virtualMarkers[0])),
     RENDERER_DEVICE_CLASS_VIRTUAL},
    {integratedMarkers, static_cast<int>(sizeof(integratedMarkers) / sizeof(integratedMarkers[0])),
     RENDERER_DEVICE_CLASS_INTEGRATED},
    {discreteMarkers, static_cast<int>(sizeof(discreteMarkers) / sizeof(discreteMarkers[0])),
     RENDERER_DEVICE_CLASS_DISCRETE},
};

const int NORMALIZED_MAX = 256;

char Lower(char c) {
	return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(const char *text, int remaining, const char *marker) {
	const int n = static_cast<int>(std::strlen(marker));
	// The text need not be terminated, so the remaining length has to be checked before its
	// characters are read.
	if (remaining < n) {
		return false;
	}
	for (int i = 0; i < n; i++) {
		if (Lower(text[i]) != marker[i]) {
			return false;
		}
	}
	return true;
}

} // namespace

rendererDeviceClass_t RendererClassifyGLDevice(const char *rendererString, int length) {
	if (rendererString == nullptr || length <= 0) {
		return RENDERER_DEVICE_CLASS_UNKNOWN;
	}
	char normalized[NORMALIZED_MAX];
	int stored = 0;
	// There is no step in the loop header because each branch advances by a different amount. Once
	// 256 characters are stored the rest is ignored, so a marker beyond that point is not found.
	for (int i = 0; i < length && stored < NORMALIZED_MAX;) {
		// Removing the mark joins the words around it: "Intel(R) Graphics" becomes "intel
		// graphics", which is a marker.
		if (StartsWithNoCase(rendererString + i, length - i, "(r)")) {
			i += 3;
			continue;
		}
		if (StartsWithNoCase(rendererString + i, length - i, "(tm)")) {
			i += 4;
			continue;
		}
		const char c = Lower(rendererString[i++]);
		// A removed mark can leave two spaces side by side, as in "Intel (R) Graphics"; keeping
		// one lets the marker match.
		if (c == ' ' && stored > 0 && normalized[stored - 1] == ' ') {
			continue;
		}
		normalized[stored++] = c;
	}
	// The buffer has no terminator, so the view carries the length.
	const std::string_view text(normalized, static_cast<size_t>(stored));
	for (const markerGroup_t &group : groups) {
		for (int m = 0; m < group.count; m++) {
			if (text.find(group.markers[m]) != std::string_view::npos) {
				return group.deviceClass;
			}
		}
	}
	return RENDERER_DEVICE_CLASS_UNKNOWN;
}

rendererDeviceClass_t RendererClassifyGLDevice(const char *rendererString) {
	// Null becomes length 0 here, since strlen must not be called on it; the other overload then
	// answers unknown.
	return RendererClassifyGLDevice(rendererString,
	                                rendererString == nullptr ? 0 : static_cast<int>(std::strlen(rendererString)));
}
