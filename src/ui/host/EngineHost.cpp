#include "ui/host/EngineHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/session/Session.h"
#include "lib/dict/LangDict.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/grid/fonts/RetainedFontCache.h"
#include "ui/retained/rml/interfaces/FileInterface.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystem.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceManagerLocal.h"

namespace {

// The GUI model's virtual screen.
constexpr float VIRTUAL_WIDTH = 640.0f;
constexpr float VIRTUAL_HEIGHT = 480.0f;

// The demo's one face. The canonical sheet's default family and the names the demo documents use
// resolve to it; any other family is drawn with it too, after a warning.
const char *const RETAINED_FONT = "fonts/sans";
const char *const GLYPH_PAGE_PREFIX = "_ttfatlasr_";
const char *const ADDITIVE_PREFIX = "tz-add/";
const char *const KNOWN_FAMILIES[] = {"marine", "sans", "fonts/sans"};
// Warnings of unknown families stop here: a document naming ever new families must not grow the set.
constexpr size_t MAX_WARNED_FAMILIES = 64;

// The runtime hands over premultiplied colours: the source counts whole and the destination by
// what the source leaves. The renderer makes the material, as it does the page's other ones.
const char *const PREMULTIPLIED_NAME = "_retainedPremultiplied";

// The backdrop's copy and the row pass's scratch, the images the renderer's blur materials sample:
// "_retainedBlur/backdrop" reads the copy along the rows, "_retainedBlur/scratch" the scratch along
// the columns, both through this program.
const char *const BACKDROP_IMAGE = "_retainedBackdrop";
const char *const BLUR_SCRATCH_IMAGE = "_retainedBlurScratch";
const char *const BLUR_ROWS_MATERIAL = "_retainedBlur/backdrop";
const char *const BLUR_COLUMNS_MATERIAL = "_retainedBlur/scratch";
// The renderer finds the program "glsl/retained_blur.glsl" as one of these pairs of sources.
const char *const BLUR_PROGRAM_SOURCES[2][2] = {
    {"glprogs/glsl/retained_blur.glslvp", "glprogs/glsl/retained_blur.glslfp"},
    {"glprogs/glsl/retained_blur.vs", "glprogs/glsl/retained_blur.fs"}};

bool FileThere(const char *path) {
	return fileSystem != nullptr && fileSystem->ReadFile(path, nullptr, nullptr) > 0;
}

unsigned char ColourByte(float value) {
	if (!(value > 0.0f)) {
		return 0;
	}
	if (value >= 1.0f) {
		return 255;
	}
	return static_cast<unsigned char>(value * 255.0f + 0.5f);
}

} // namespace

kaCVar ui_retainedLayerCache("ui_retainedLayerCache", "1", CVAR_BOOL | CVAR_GUI | CVAR_NOCHEAT,
                             "keep unchanged retained composition layers across frames; 0 draws them again every "
                             "frame");

kaCVar ui_retainedReplay("ui_retainedReplay", "1", CVAR_BOOL | CVAR_GUI | CVAR_NOCHEAT,
                          "draw an unchanged retained frame again from its recorded host calls; 0 renders every "
                          "frame");

bool RetainedUI_ReadablePath(const std::string &path) {
	if (path.empty() || path[0] == '/' || path.find('\\') != std::string::npos ||
	    path.find(':') != std::string::npos || path.find('\0') != std::string::npos) {
		return false;
	}
	size_t start = 0;
	while (start <= path.size()) {
		const size_t end = path.find('/', start);
		const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
		if (part == "..") {
			return false;
		}
		if (end == std::string::npos) {
			break;
		}
		start = end + 1;
	}
	return true;
}

bool EngineHost::ReadFile(const std::string &path, std::string &content) {
	return ReadFileWithin(path, content, velmor::rml::FileInterface::maxLoadFileBytes);
}

bool EngineHost::ReadFileWithin(const std::string &path, std::string &content, size_t limit) {
	content.clear();
	lastReadTooLarge = false;
	if (fileSystem == nullptr || !RetainedUI_ReadablePath(path)) {
		return false;
	}
	const fsReadWithin_t read = FS_ReadFileWithin(fileSystem, path.c_str(), limit, content);
	lastReadTooLarge = read == FS_READ_TOO_LARGE;
	if (lastReadTooLarge && common != nullptr) {
		common->Warning("'%s' is larger than the %zu bytes its reader accepts; it is not read", path.c_str(), limit);
	}
	return read == FS_READ_OK;
}

std::string EngineHost::Translate(const std::string &text) {
	if (text.rfind("#str_", 0) != 0 || common == nullptr) {
		return text;
	}
	const kaLangDict *dictionary = common->GetLanguageDict();
	if (dictionary == nullptr) {
		return text;
	}
	const char *found = dictionary->GetString(text.c_str(), false);
	return found != nullptr ? found : text;
}

bool EngineHost::ReadCVar(const std::string &name, uint64_t kind, std::variant<double, bool, std::string> &value) {
	kaCVar *cvar = cvarSystem != nullptr ? cvarSystem->Find(name.c_str()) : nullptr;
	// A private variable (a remote console password) is no page's to read: a page's state is shown,
	// printed and kept in its snapshots.
	if (cvar == nullptr || (cvar->GetFlags() & CVAR_PRIVATE) != 0) {
		return false;
	}
	if (kind == 2) {
		value = std::string(cvar->GetString());
	} else if (kind == 1) {
		value = cvar->GetBool();
	} else {
		value = static_cast<double>(cvar->GetFloat());
	}
	return true;
}

void EngineHost::Log(bool serious, const std::string &message) {
	if (common == nullptr) {
		return;
	}
	if (serious) {
		if (message == lastWarning) {
			return;
		}
		lastWarning = message;
		common->Warning("%s", message.c_str());
	} else {
		common->Printf("%s\n", message.c_str());
	}
}

uint64_t EngineHost::LoadMaterial(const std::string &name, int &width, int &height) {
	width = 0;
	height = 0;
	if (declManager == nullptr) {
		return 0;
	}
	// A declared material is drawn as declared. Glyph pages and plain images get the retained UI's
	// own material for the image, which blends by the texel's alpha and takes the vertex colour (the
	// implicit material of an image ignores it); a name that does not read is none.
	// An additive image ("tz-add/" and the image name) is the additive material of the image.
	const bool additive = name.compare(0, std::strlen(ADDITIVE_PREFIX), ADDITIVE_PREFIX) == 0;
	const kaMaterial *declared = additive ? nullptr : declManager->FindMaterial(name.c_str(), false);
	const bool plain = name.compare(0, std::strlen(GLYPH_PAGE_PREFIX), GLYPH_PAGE_PREFIX) == 0 ||
	                   declared == nullptr || declared->IsImplicit();
	const std::string implicit = additive ? "_retainedAdd/" + name.substr(std::strlen(ADDITIVE_PREFIX))
	                                      : "_retained/" + name;
	const kaMaterial *material = plain ? declManager->FindMaterial(implicit.c_str(), true) : declared;
	if (material == nullptr || material->IsDefaulted()) {
		return 0;
	}
	// Every material of a page sorts as the GUI's do, so the page's draws keep their order.
	material->SetSort(kaMaterial::SS_GUI);
	width = material->GetImageWidth();
	height = material->GetImageHeight();
	const auto [found, added] = materialHandles.emplace(material, materials.size() + 1);
	if (added) {
		materials.push_back(material);
	}
	return found->second;
}

const kaMaterial *EngineHost::PremultipliedMaterial() {
	if (premultiplied != nullptr || declManager == nullptr) {
		return premultiplied;
	}
	const kaMaterial *material = declManager->FindMaterial(PREMULTIPLIED_NAME, true);
	if (material != nullptr) {
		material->SetSort(kaMaterial::SS_GUI);
	}
	premultiplied = material;
	return premultiplied;
}

bool EngineHost::Convert(const std::vector<velmor::ui::Vertex> &vertices, const std::vector<int> &indices,
                         uint64_t texture, std::vector<kaDrawVert> &out, const kaMaterial *&material) {
	if (renderSystem == nullptr || vertices.empty() || indices.empty() || viewWidth <= 0 || viewHeight <= 0) {
		return false;
	}
	material = nullptr;
	if (texture == 0) {
		material = PremultipliedMaterial();
	} else if (texture <= materials.size()) {
		material = materials[texture - 1];
	}
	if (material == nullptr) {
		return false;
	}
	for (const int index : indices) {
		if (index < 0 || static_cast<size_t>(index) >= vertices.size()) {
			return false;
		}
	}
	// Textured materials blend straight alpha: out = texel * colour * texel alpha * alpha. The
	// premultiplied colour divided by its alpha makes that texel * premultiplied colour * texel
	// alpha, which is what a premultiplied source over the page must give (for a glyph page, whose
	// texels are white with the coverage in alpha: coverage * premultiplied colour).
	const bool straight = texture != 0;
	const float sx = VIRTUAL_WIDTH / static_cast<float>(viewWidth);
	const float sy = VIRTUAL_HEIGHT / static_cast<float>(viewHeight);
	out.resize(vertices.size());
	for (size_t i = 0; i < vertices.size(); i++) {
		const velmor::ui::Vertex &in = vertices[i];
		kaDrawVert &v = out[i];
		v.Clear();
		v.xyz.Set(in.x * sx, in.y * sy, 0.0f);
		v.st.Set(in.u, in.v);
		const unsigned char alpha = ColourByte(in.a);
		if (straight) {
			// From the bytes drawn, so that colour times alpha gives back the premultiplied bytes.
			const float scale = alpha > 0 ? 1.0f / (static_cast<float>(alpha) / 255.0f) : 0.0f;
			v.color[0] = ColourByte(in.r * scale);
			v.color[1] = ColourByte(in.g * scale);
			v.color[2] = ColourByte(in.b * scale);
		} else {
			v.color[0] = ColourByte(in.r);
			v.color[1] = ColourByte(in.g);
			v.color[2] = ColourByte(in.b);
		}
		v.color[3] = alpha;
	}
	return true;
}

void EngineHost::Submit(std::vector<kaDrawVert> &verts, const std::vector<int> &indices, const kaMaterial *material) {
	if (hidden) {
		return;
	}
	// The renderer has clipped already; the GUI model's clipped path would drop the colours.
	renderSystem->SetColor4(1, 1, 1, 1);
	renderSystem->DrawStretchPic(verts.data(), indices.data(), static_cast<int>(verts.size()),
	                             static_cast<int>(indices.size()), material, false, 0.0f, 0.0f, VIRTUAL_WIDTH,
	                             VIRTUAL_HEIGHT);
}

void EngineHost::Draw(const std::vector<velmor::ui::Vertex> &vertices, const std::vector<int> &indices,
                      uint64_t texture) {
	std::vector<kaDrawVert> verts;
	const kaMaterial *material = nullptr;
	if (Convert(vertices, indices, texture, verts, material)) {
		Submit(verts, indices, material);
	}
}

void EngineHost::DrawMesh(uint64_t key, uint64_t revision, const std::vector<velmor::ui::Vertex> &vertices,
                          const std::vector<int> &indices, uint64_t texture) {
	auto found = meshes.find(key);
	// The conversion maps onto the virtual screen by the view's size, so a new size converts again.
	if (found == meshes.end() || found->second.revision != revision || found->second.viewWidth != viewWidth ||
	    found->second.viewHeight != viewHeight) {
		KeptMesh kept;
		if (!Convert(vertices, indices, texture, kept.verts, kept.material)) {
			if (found != meshes.end()) {
				meshes.erase(found);
			}
			return;
		}
		kept.revision = revision;
		kept.viewWidth = viewWidth;
		kept.viewHeight = viewHeight;
		kept.straight = texture != 0;
		kept.indices = indices;
		found = meshes.insert_or_assign(key, std::move(kept)).first;
	}
	Submit(found->second.verts, found->second.indices, found->second.material);
}

bool EngineHost::CanDrawMeshOpacity(uint64_t key, uint64_t revision) const {
	const auto found = meshes.find(key);
	return renderSystem != nullptr && found != meshes.end() && found->second.revision == revision &&
	       found->second.viewWidth == viewWidth && found->second.viewHeight == viewHeight;
}

bool EngineHost::DrawMeshOpacity(uint64_t key, uint64_t revision, float opacity) {
	if (!CanDrawMeshOpacity(key, revision) || !(opacity >= 0.0f)) {
		return false;
	}
	const KeptMesh &kept = meshes.find(key)->second;
	const float scale = std::min(opacity, 1.0f);
	fadedVerts = kept.verts;
	// Premultiplied colours fade in all four channels; a straight colour only in its alpha.
	for (kaDrawVert &v : fadedVerts) {
		for (int c = kept.straight ? 3 : 0; c < 4; c++) {
			v.color[c] = static_cast<unsigned char>(static_cast<float>(v.color[c]) * scale + 0.5f);
		}
	}
	Submit(fadedVerts, kept.indices, kept.material);
	return true;
}

void EngineHost::ReleaseMesh(uint64_t key) {
	meshes.erase(key);
}

bool EngineHost::CanReplayFrames() const {
	return ui_retainedReplay.GetBool();
}

uint64_t EngineHost::RenderFrame() const {
	renderPresentationState_s state{};
	if (renderSystem != nullptr && renderSystem->GetPresentationState(state)) {
		return static_cast<uint64_t>(static_cast<uint32_t>(state.frameNumber));
	}
	return 0;
}

void EngineHost::BindLayer(uint32_t slot) {
	if (hidden) {
		return;
	}
	renderSystem->FlushGui();
	renderSystem->BindRenderTexture(slot != 0 ? layers[slot].target : nullptr, nullptr);
}

bool EngineHost::BeginLayer(uint32_t slot, int width, int height) {
	if (renderSystem == nullptr || slot == 0 || slot >= layers.size() || width <= 0 || height <= 0) {
		return false;
	}
	// The warm-up pass draws into nothing, so its layers are granted without a target: refused,
	// the page would take them for exhausted slots, warn and skip what lies inside them.
	if (hidden) {
		return true;
	}
	LayerTarget &layer = layers[slot];
	if (layer.target == nullptr) {
		// The renderer's layer materials sample the image of this name.
		kaImageOpts options;
		options.format = FMT_RGBA8;
		options.width = width;
		options.height = height;
		options.numLevels = 1;
		layer.image = renderSystem->CreateImage(("_retainedLayerImage" + std::to_string(slot)).c_str(), &options,
		                                        TF_NEAREST);
		layer.target = layer.image != nullptr ? renderSystem->CreateRenderTexture(layer.image, nullptr) : nullptr;
		if (layer.target == nullptr) {
			return false;
		}
	} else {
		int currentWidth = 0, currentHeight = 0;
		renderSystem->GetRenderTextureSize(layer.target, currentWidth, currentHeight);
		// A failed resize drops the render texture; the next claim makes it again.
		if ((currentWidth != width || currentHeight != height) &&
		    !renderSystem->ResizeRenderTexture(layer.target, width, height)) {
			return false;
		}
	}
	BindLayer(slot);
	renderSystem->ClearRenderTarget(true, false, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
	return true;
}

bool EngineHost::TrimLayer(uint32_t slot) {
	if (renderSystem == nullptr || slot == 0 || slot >= layers.size() || layers[slot].target == nullptr) {
		return false;
	}
	int width = 0, height = 0;
	renderSystem->GetRenderTextureSize(layers[slot].target, width, height);
	if (width <= 1 && height <= 1) {
		return false;
	}
	renderSystem->ResizeRenderTexture(layers[slot].target, 1, 1);
	return true;
}

bool EngineHost::CanCacheLayers() const {
	// A render demo records what each frame draws into a layer, so a layer composited from an
	// earlier frame would be missing from it; the warm-up pass's layers hold nothing to keep.
	return !hidden && ui_retainedLayerCache.GetBool() && (session == nullptr || session->recordingDemo == nullptr);
}

void EngineHost::DrawLayerQuad(uint32_t slot, const char *materialPrefix, const velmor::ui::Bounds &bounds,
                               float colour) {
	if (hidden) {
		return;
	}
	int width = 0, height = 0;
	renderSystem->GetRenderTextureSize(layers[slot].target, width, height);
	const kaMaterial *material =
	    declManager != nullptr ? declManager->FindMaterial((materialPrefix + std::to_string(slot)).c_str(), true) : nullptr;
	if (material == nullptr || width <= 0 || height <= 0 || viewWidth <= 0 || viewHeight <= 0 ||
	    !(bounds.width > 0.0f && bounds.height > 0.0f)) {
		return;
	}
	material->SetSort(kaMaterial::SS_GUI);
	renderSystem->SetColor4(1, 1, 1, 1);
	DrawImageQuad(material, bounds.x, bounds.y, bounds.x + bounds.width, bounds.y + bounds.height, width, height,
	              ColourByte(colour));
}

void EngineHost::DrawImageQuad(const kaMaterial *material, float x0, float y0, float x1, float y1, int imageWidth,
                               int imageHeight, unsigned char colour) {
	const float sx = VIRTUAL_WIDTH / static_cast<float>(viewWidth);
	const float sy = VIRTUAL_HEIGHT / static_cast<float>(viewHeight);
	const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
	kaDrawVert verts[4];
	for (int i = 0; i < 4; i++) {
		kaDrawVert &v = verts[i];
		v.Clear();
		v.xyz.Set(corners[i][0] * sx, corners[i][1] * sy, 0.0f);
		// The image's first row is the bottom of what was drawn into it.
		v.st.Set(corners[i][0] / static_cast<float>(imageWidth), 1.0f - corners[i][1] / static_cast<float>(imageHeight));
		v.color[0] = v.color[1] = v.color[2] = v.color[3] = colour;
	}
	static const int indices[6] = {0, 1, 2, 0, 2, 3};
	if (!hidden) {
		renderSystem->DrawStretchPic(verts, indices, 4, 6, material, false, 0.0f, 0.0f, VIRTUAL_WIDTH, VIRTUAL_HEIGHT);
	}
}

void EngineHost::CompositeLayer(uint32_t source, uint32_t destination, float opacity, const velmor::ui::Bounds &bounds) {
	if (renderSystem == nullptr || source == 0 || source >= layers.size() || layers[source].target == nullptr ||
	    destination >= layers.size() || (destination != 0 && layers[destination].target == nullptr)) {
		return;
	}
	BindLayer(destination);
	// Premultiplied: the opacity scales all four channels.
	DrawLayerQuad(source, "_retainedLayer/", bounds, opacity);
}

void EngineHost::MaskLayer(uint32_t maskSlot, uint32_t slot, const velmor::ui::Bounds &bounds) {
	if (renderSystem == nullptr || maskSlot == 0 || maskSlot >= layers.size() || layers[maskSlot].target == nullptr ||
	    slot == 0 || slot >= layers.size() || layers[slot].target == nullptr) {
		return;
	}
	BindLayer(slot);
	// The mask material keeps the target times the mask's alpha.
	DrawLayerQuad(maskSlot, "_retainedMask/", bounds, 1.0f);
}

void EngineHost::EndLayer(uint32_t slot) {
	if (renderSystem == nullptr || slot >= layers.size() || (slot != 0 && layers[slot].target == nullptr)) {
		return;
	}
	BindLayer(slot);
}

int RetainedUI_BackdropBoxRadius(float sigma) {
	if (!(sigma > 0.0f)) {
		return 0;
	}
	const double s = std::min(static_cast<double>(sigma), 256.0);
	// r (r + 1) / 3 = s^2 solved for r.
	return static_cast<int>(std::lround((std::sqrt(12.0 * s * s + 1.0) - 1.0) / 2.0));
}

bool EngineHost::EnsureBlurTargets() {
	if (blur.program == 0) {
		blur.program = -1;
		for (const auto &pair : BLUR_PROGRAM_SOURCES) {
			if (FileThere(pair[0]) && FileThere(pair[1])) {
				blur.program = 1;
			}
		}
	}
	if (blur.program < 0) {
		return false;
	}
	if (blur.scratch == nullptr || blur.width != viewWidth || blur.height != viewHeight) {
		kaImageOpts options;
		options.format = FMT_RGBA8;
		options.width = viewWidth;
		options.height = viewHeight;
		options.numLevels = 1;
		// The images come before the materials that sample them, which find them by name.
		blur.backdrop = renderSystem->CreateImage(BACKDROP_IMAGE, &options, TF_LINEAR);
		if (blur.backdrop == nullptr) {
			return false;
		}
		if (blur.scratch == nullptr) {
			blur.scratchImage = renderSystem->CreateImage(BLUR_SCRATCH_IMAGE, &options, TF_LINEAR);
			blur.scratch =
			    blur.scratchImage != nullptr ? renderSystem->CreateRenderTexture(blur.scratchImage, nullptr) : nullptr;
		} else if (!renderSystem->ResizeRenderTexture(blur.scratch, viewWidth, viewHeight)) {
			blur.scratch = nullptr;
		}
		if (blur.scratch == nullptr) {
			return false;
		}
		blur.width = viewWidth;
		blur.height = viewHeight;
	}
	if (blur.rows == nullptr || blur.columns == nullptr) {
		blur.rows = declManager->FindMaterial(BLUR_ROWS_MATERIAL, true);
		blur.columns = declManager->FindMaterial(BLUR_COLUMNS_MATERIAL, true);
	}
	if (blur.rows == nullptr || blur.columns == nullptr || blur.rows->IsDefaulted() || blur.columns->IsDefaulted()) {
		blur.rows = blur.columns = nullptr;
		return false;
	}
	blur.rows->SetSort(kaMaterial::SS_GUI);
	blur.columns->SetSort(kaMaterial::SS_GUI);
	return true;
}

void EngineHost::DrawBlurPass(const kaMaterial *material, float x0, float y0, float x1, float y1,
                              const float parameters[4]) {
	// The colour is the pass's shader parameters; both sources are view-sized.
	renderSystem->SetColor4(parameters[0], parameters[1], parameters[2], parameters[3]);
	DrawImageQuad(material, x0, y0, x1, y1, viewWidth, viewHeight, 255);
	renderSystem->SetColor4(1, 1, 1, 1);
}

bool EngineHost::SoftenBackdrop(uint32_t slot, float blurSigma, float saturation, const velmor::ui::Bounds &bounds) {
	if (hidden || renderSystem == nullptr || declManager == nullptr || slot == 0 || slot >= layers.size() ||
	    layers[slot].target == nullptr || viewWidth <= 0 || viewHeight <= 0 ||
	    !(blurSigma >= 0.0f && blurSigma <= 256.0f) || !(saturation >= 0.0f && saturation <= 1.0f)) {
		return false;
	}
	const glDeviceConfig_s &config = renderSystem->GetGLConfig();
	// The copy is of the window, and the passes' texture coordinates are the view's.
	if (!config.isInitialized || !config.hasGlsl || config.windowWidth != viewWidth ||
	    config.windowHeight != viewHeight) {
		return false;
	}
	const float width = static_cast<float>(viewWidth), height = static_cast<float>(viewHeight);
	// Whole pixels, so that the row pass covers every row the column pass reads.
	const float x0 = std::floor(std::max(0.0f, bounds.x)), y0 = std::floor(std::max(0.0f, bounds.y));
	const float x1 = std::ceil(std::min(width, bounds.x + bounds.width));
	const float y1 = std::ceil(std::min(height, bounds.y + bounds.height));
	if (!(x1 > x0 && y1 > y0)) {
		return false;
	}
	int slotWidth = 0, slotHeight = 0;
	renderSystem->GetRenderTextureSize(layers[slot].target, slotWidth, slotHeight);
	if (slotWidth != viewWidth || slotHeight != viewHeight || !EnsureBlurTargets()) {
		return false;
	}
	const int radius = RetainedUI_BackdropBoxRadius(blurSigma);
	BindLayer(0);
	renderSystem->CaptureRenderToImage(BACKDROP_IMAGE);
	// The rows the column pass reads: the bounds' and the radius above and below, within the view.
	renderSystem->FlushGui();
	renderSystem->BindRenderTexture(blur.scratch, nullptr);
	const float rows[4] = {1.0f / width, 0.0f, static_cast<float>(radius), 1.0f};
	DrawBlurPass(blur.rows, x0, std::max(0.0f, y0 - radius), x1, std::min(height, y1 + radius), rows);
	BindLayer(slot);
	const float columns[4] = {0.0f, 1.0f / height, static_cast<float>(radius), saturation};
	DrawBlurPass(blur.columns, x0, y0, x1, y1, columns);
	return true;
}

bool RetainedUI_KnownFontFamily(const std::string &family) {
	for (const char *known : KNOWN_FAMILIES) {
		if (family == known) {
			return true;
		}
	}
	return false;
}

const char *EngineHost::FontFace(const std::string &family) {
	// An element that names no family (a container whose line height is asked) gets the default face
	// without a warning: only an authored family can be missing.
	if (!family.empty() && !RetainedUI_KnownFontFamily(family) && warnedFamilies.size() < MAX_WARNED_FAMILIES &&
	    warnedFamilies.insert(family).second) {
		Log(true, "Retained font family '" + family + "' is not available; using " + RETAINED_FONT);
	}
	return RETAINED_FONT;
}

velmor::ui::FontMetrics EngineHost::GetFontMetrics(const std::string &family, int size) {
	const char *face = FontFace(family);
	renderFontMetrics_t metrics;
	if (renderSystem == nullptr || size <= 0 || !renderSystem->GetRetainedFontMetrics(face, size, metrics)) {
		return {};
	}
	return {metrics.ascent, metrics.descent, metrics.lineHeight, metrics.xHeight};
}

velmor::ui::Glyph EngineHost::GetGlyph(const std::string &family, int size, uint32_t codepoint) {
	const char *face = FontFace(family);
	renderFontGlyph_t glyph;
	if (renderSystem == nullptr || size <= 0 ||
	    !renderSystem->GetRetainedFontGlyph(face, size, codepoint, glyph)) {
		return {};
	}
	velmor::ui::Glyph out;
	out.advance = glyph.advance;
	out.offsetX = glyph.offsetX;
	out.offsetY = glyph.offsetY;
	out.width = glyph.width;
	out.height = glyph.height;
	out.u0 = glyph.s0;
	out.v0 = glyph.t0;
	out.u1 = glyph.s1;
	out.v1 = glyph.t1;
	out.material.assign(glyph.page, strnlen(glyph.page, sizeof(glyph.page)));
	return out;
}

namespace {

// The legacy GUIs' faces; any other family lays out in "chain", their default.
const char *LegacyFace(const std::string &family) {
	for (const char *face : {"marine", "lowpixel", "profont", "r_kravok", "kravok"}) {
		if (family == face) {
			return face;
		}
	}
	return "chain";
}

} // namespace

bool EngineHost::LayoutLegacyText(const std::string &text, const std::string &family, float scale, float width,
                                  float height, int alignment, bool window, std::vector<velmor::ui::HudPrimitive> &out) {
	out.clear();
	kaDeviceContext *dc = uiManagerLocal.GetDC();
	if (dc == nullptr) {
		return false;
	}
	kaList<velmor::ui::HudPrimitive> laid;
	dc->CaptureLegacyText(text.c_str(), (std::string("fonts/") + LegacyFace(family)).c_str(), scale, width, height,
	                      alignment, window, laid);
	out.reserve(static_cast<size_t>(laid.Num()));
	for (const velmor::ui::HudPrimitive &glyph : laid) {
		out.push_back(glyph);
	}
	return true;
}

EngineHost &RetainedUI_EngineHost() {
	static EngineHost host;
	return host;
}
