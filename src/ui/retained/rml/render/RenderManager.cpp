/*
 * Keeps the geometry, textures and filters made through one render interface, and passes drawing
 * state on to it. Resources live in records addressed by index, and the Geometry, Texture and
 * CompiledFilter objects share ownership of those records with the manager. Geometry is compiled
 * and textures are loaded through lookups that fill in a missing handle, so both come back after a
 * release, while a filter does not. Scissor, clip mask and transform are compared with the stored
 * state before the interface is called, so that state must change only through the manager.
 */
#include "ui/retained/rml/render/RenderManager.h"

#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/interfaces/Log.h"
#include "ui/retained/rml/interfaces/RenderInterface.h"
#include "ui/retained/rml/interfaces/SystemInterface.h"

#include <map>

namespace velmor::rml {
namespace detail {

// The records behind a render manager's resources, shared with the objects that refer to them so
// that one outliving the manager finds the interface gone instead of a dangling pointer. Freed
// records are reused through free lists, so no step scans for a slot.
struct RenderResources {
	// The mesh stays here after compiling, which is what lets a released handle be made again.
	struct GeometryRecord {
		Mesh mesh;
		CompiledGeometryHandle handle = 0;
		bool live = false;
	};
	// Texture records are never removed, so an index stays good for as long as the resources exist
	// and many Texture objects can share it.
	struct TextureRecord {
		String source;
		TextureHandle handle = 0;
		Vector2i dimensions;
		// A source that failed is not asked again until the textures are released.
		bool failed = false;
	};
	// Nothing is kept here to compile from, so once the handle is released it stays 0 until the
	// record is reused.
	struct FilterRecord {
		CompiledFilterHandle handle = 0;
		bool live = false;
	};

	RenderInterface *render_interface = nullptr;
	Vector<GeometryRecord> geometries;
	Vector<size_t> free_geometries;
	Vector<TextureRecord> textures;
	std::map<String, size_t> texture_sources;
	Vector<FilterRecord> filters;
	Vector<size_t> free_filters;

	// Compiles on first need. A compile that gives 0 is not remembered as failed, so the next call
	// tries again.
	CompiledGeometryHandle CompiledHandle(size_t index) {
		GeometryRecord &record = geometries[index];
		if (record.handle == 0 && render_interface != nullptr && record.mesh) {
			record.handle = render_interface->CompileGeometry(record.mesh.vertices, record.mesh.indices);
		}
		return record.handle;
	}
	void ReleaseCompiled(GeometryRecord &record) {
		if (record.handle != 0 && render_interface != nullptr) {
			render_interface->ReleaseGeometry(record.handle);
		}
		record.handle = 0;
	}
	void FreeGeometry(size_t index) {
		GeometryRecord &record = geometries[index];
		// The handle must go back to the interface before the record is reset, since the reset
		// forgets it.
		ReleaseCompiled(record);
		record = GeometryRecord();
		free_geometries.push_back(index);
	}
	// Loads on first need and remembers a failure, so a missing source costs one attempt and one
	// warning rather than one for each draw.
	TextureHandle TextureHandleOf(size_t index) {
		TextureRecord &record = textures[index];
		if (record.handle == 0 && !record.failed && render_interface != nullptr) {
			Vector2i dimensions;
			record.handle = render_interface->LoadTexture(dimensions, record.source);
			if (record.handle == 0) {
				record.failed = true;
				Log::Message(Log::LT_WARNING, "Could not load texture '%s'", record.source.c_str());
			} else {
				record.dimensions = dimensions;
			}
		}
		return record.handle;
	}
	void ReleaseTextures() {
		for (TextureRecord &record : textures) {
			if (record.handle != 0 && render_interface != nullptr) {
				render_interface->ReleaseTexture(record.handle);
			}
			record.handle = 0;
			record.dimensions = Vector2i();
			// Clearing the failure lets the source be tried once more at its next use.
			record.failed = false;
		}
	}
	// Only the compiled handles go. Meshes and live flags stay, so the owning Geometry objects
	// still hold valid indices and compile again when drawn.
	void ReleaseGeometries() {
		for (GeometryRecord &record : geometries) {
			if (record.live) {
				ReleaseCompiled(record);
			}
		}
	}
	void FreeFilter(size_t index) {
		FilterRecord &record = filters[index];
		if (record.handle != 0 && render_interface != nullptr) {
			render_interface->ReleaseFilter(record.handle);
		}
		record = FilterRecord();
		free_filters.push_back(index);
	}
	// The records are not put on the free list here, because their CompiledFilter owners still
	// hold the indices and free them later. Listing them now would hand one slot to two owners.
	void ReleaseFilters() {
		for (FilterRecord &record : filters) {
			if (record.live && record.handle != 0 && render_interface != nullptr) {
				render_interface->ReleaseFilter(record.handle);
			}
			record.handle = 0;
		}
	}
};

} // namespace detail

Geometry::Geometry(SharedPtr<detail::RenderResources> resources_, size_t index_)
    : resources(std::move(resources_)), index(index_) {}

Geometry::Geometry(Geometry &&other) noexcept : resources(std::move(other.resources)), index(other.index) {
	other.resources = nullptr;
}

Geometry &Geometry::operator=(Geometry &&other) noexcept {
	// Without this test, assigning a geometry to itself would free the record it is about to keep.
	if (this != &other) {
		Release();
		resources = std::move(other.resources);
		index = other.index;
		other.resources = nullptr;
	}
	return *this;
}

Geometry::~Geometry() {
	Release();
}

void Geometry::Release() {
	if (resources != nullptr) {
		resources->FreeGeometry(index);
		resources = nullptr;
	}
}

// Tells whether there is a mesh to draw, not whether it has been compiled yet.
Geometry::operator bool() const {
	return resources != nullptr && bool(resources->geometries[index].mesh);
}

void Geometry::Render(Vector2f translation) const {
	Render(translation, Texture());
}

void Geometry::Render(Vector2f translation, const Texture &texture) const {
	if (resources == nullptr || resources->render_interface == nullptr) {
		return;
	}
	const CompiledGeometryHandle handle = resources->CompiledHandle(index);
	if (handle == 0) {
		return;
	}
	// A texture of another interface's manager means nothing to this one.
	TextureHandle texture_handle = 0;
	if (texture.resources == resources) {
		texture_handle = texture.GetHandle();
	}
	resources->render_interface->RenderGeometry(handle, translation, texture_handle);
}

Texture::Texture(SharedPtr<detail::RenderResources> resources_, size_t index_)
    : resources(std::move(resources_)), index(index_) {}

TextureHandle Texture::GetHandle() const {
	return resources != nullptr ? resources->TextureHandleOf(index) : 0;
}

Vector2i Texture::GetDimensions() const {
	// Asking for the handle comes first because it may load the texture, and loading is what fills
	// in the dimensions.
	if (GetHandle() == 0) {
		return Vector2i();
	}
	return resources->textures[index].dimensions;
}

CompiledFilter::CompiledFilter(SharedPtr<detail::RenderResources> resources_, size_t index_)
    : resources(std::move(resources_)), index(index_) {}

CompiledFilter::CompiledFilter(CompiledFilter &&other) noexcept
    : resources(std::move(other.resources)), index(other.index) {
	other.resources = nullptr;
}

CompiledFilter &CompiledFilter::operator=(CompiledFilter &&other) noexcept {
	if (this != &other) {
		Release();
		resources = std::move(other.resources);
		index = other.index;
		other.resources = nullptr;
	}
	return *this;
}

CompiledFilter::~CompiledFilter() {
	Release();
}

CompiledFilterHandle CompiledFilter::GetHandle() const {
	return resources != nullptr ? resources->filters[index].handle : 0;
}

void CompiledFilter::Release() {
	if (resources != nullptr) {
		resources->FreeFilter(index);
		resources = nullptr;
	}
}

RenderManager::RenderManager(RenderInterface *render_interface)
    : resources(std::make_shared<detail::RenderResources>()) {
	resources->render_interface = render_interface;
}

RenderManager::~RenderManager() {
	// Shutdown needs the interface pointer to release anything, so the pointer is cleared only
	// afterwards. Objects that outlive the manager keep the records alive and find a null
	// interface.
	Shutdown();
	resources->render_interface = nullptr;
}

void RenderManager::Shutdown() {
	resources->ReleaseGeometries();
	resources->ReleaseTextures();
	resources->ReleaseFilters();
}

RenderInterface *RenderManager::GetRenderInterface() const {
	return resources->render_interface;
}

// Takes the most recently freed slot before growing the list: with free slots 2 and 5, in that
// order, 5 is used. Nothing is compiled here.
Geometry RenderManager::MakeGeometry(Mesh &&mesh) {
	size_t index;
	if (!resources->free_geometries.empty()) {
		index = resources->free_geometries.back();
		resources->free_geometries.pop_back();
	} else {
		index = resources->geometries.size();
		resources->geometries.emplace_back();
	}
	// The reference is taken after any growth, since emplace_back may move the records.
	detail::RenderResources::GeometryRecord &record = resources->geometries[index];
	record.mesh = std::move(mesh);
	record.live = true;
	return Geometry(resources, index);
}

Texture RenderManager::LoadTexture(const String &source, const String &document_path) {
	// Joined even without a document: the system interface also resolves sources that name no file.
	String path = source;
	if (SystemInterface *system = GetSystemInterface()) {
		system->JoinPath(path, document_path, source);
	}
	// Looked up by the joined path, so two sources that join to the same path share one record and
	// one load.
	auto found = resources->texture_sources.find(path);
	size_t index;
	if (found != resources->texture_sources.end()) {
		index = found->second;
	} else {
		index = resources->textures.size();
		resources->textures.push_back({path, 0, Vector2i(), false});
		resources->texture_sources.emplace(path, index);
	}
	Texture texture(resources, index);
	// Loads now, so a failure is logged here instead of at the first draw. The texture is returned
	// either way, and one that failed draws with handle 0.
	texture.GetHandle();
	return texture;
}

CompiledFilter RenderManager::CompileFilter(const String &name, const Dictionary &parameters) {
	if (resources->render_interface == nullptr) {
		return CompiledFilter();
	}
	const CompiledFilterHandle handle = resources->render_interface->CompileFilter(name, parameters);
	// A failed compile takes no slot, and the caller gets an empty filter whose handle is 0.
	if (handle == 0) {
		return CompiledFilter();
	}
	size_t index;
	if (!resources->free_filters.empty()) {
		index = resources->free_filters.back();
		resources->free_filters.pop_back();
	} else {
		index = resources->filters.size();
		resources->filters.emplace_back();
	}
	resources->filters[index] = {handle, true};
	return CompiledFilter(resources, index);
}

void RenderManager::ReleaseTextures() {
	resources->ReleaseTextures();
}

void RenderManager::ReleaseCompiledGeometry() {
	resources->ReleaseGeometries();
}

LayerHandle RenderManager::PushLayer() {
	RenderInterface *render_interface = resources->render_interface;
	const LayerHandle layer = render_interface != nullptr ? render_interface->PushLayer() : 0;
	// Pushed even when there is no interface and the handle is 0, so that each push still has an
	// entry for its pop.
	layers.push_back(layer);
	return layer;
}

void RenderManager::PopLayer() {
	if (layers.empty()) {
		Log::Message(Log::LT_WARNING, "A layer was popped with no layer pushed");
		return;
	}
	layers.pop_back();
	if (RenderInterface *render_interface = resources->render_interface) {
		render_interface->PopLayer();
	}
}

void RenderManager::CompositeLayers(LayerHandle source, LayerHandle destination, BlendMode blend_mode,
                                    Span<const CompiledFilterHandle> filters) {
	if (RenderInterface *render_interface = resources->render_interface) {
		render_interface->CompositeLayers(source, destination, blend_mode, filters);
	}
}

LayerHandle RenderManager::GetTopLayer() const {
	return layers.empty() ? 0 : layers.back();
}

// With layers 3 and 7 pushed in that order, the top is 7 and the next is 3. With only 3 pushed,
// the next is 0, the main target.
LayerHandle RenderManager::GetNextLayer() const {
	return layers.size() < 2 ? 0 : layers[layers.size() - 2];
}

CompiledFilter RenderManager::SaveLayerAsMaskImage() {
	RenderInterface *render_interface = resources->render_interface;
	// The main target is not on the stack, so with no layer pushed there is nothing to save and
	// the answer is empty.
	if (render_interface == nullptr || layers.empty()) {
		return CompiledFilter();
	}
	const CompiledFilterHandle handle = render_interface->SaveLayerAsMaskImage();
	if (handle == 0) {
		return CompiledFilter();
	}
	size_t index;
	if (!resources->free_filters.empty()) {
		index = resources->free_filters.back();
		resources->free_filters.pop_back();
	} else {
		index = resources->filters.size();
		resources->filters.emplace_back();
	}
	resources->filters[index] = {handle, true};
	return CompiledFilter(resources, index);
}

void RenderManager::SetTransform(const Matrix4f *transform) {
	const bool has = transform != nullptr;
	// The matrices are compared only when a transform is set on both sides. Going from none to
	// none returns at once.
	if (has == state.has_transform && (!has || *transform == state.transform)) {
		return;
	}
	state.has_transform = has;
	state.transform = has ? *transform : Matrix4f::Identity();
	if (RenderInterface *render_interface = resources->render_interface) {
		render_interface->SetTransform(has ? &state.transform : nullptr);
	}
}

void RenderManager::SetScissorRegion(Rectanglei region) {
	RenderInterface *render_interface = resources->render_interface;
	const bool enable = !state.scissor_enabled;
	// The region alone is not enough to skip the call: after a disable, the same region has to be
	// enabled and sent again.
	if (!enable && region == state.scissor_region) {
		return;
	}
	state.scissor_enabled = true;
	state.scissor_region = region;
	if (render_interface != nullptr) {
		if (enable) {
			render_interface->EnableScissorRegion(true);
		}
		render_interface->SetScissorRegion(region);
	}
}

void RenderManager::DisableScissorRegion() {
	if (!state.scissor_enabled) {
		return;
	}
	state.scissor_enabled = false;
	if (RenderInterface *render_interface = resources->render_interface) {
		render_interface->EnableScissorRegion(false);
	}
}

void RenderManager::SetClipMask(ClipMaskOperation operation, const Geometry *geometry, Vector2f translation) {
	ClipMaskList list;
	// Set starts from an empty list, while the other operations extend a copy of the current one.
	// Working on a copy lets the other overload compare old with new.
	if (operation != ClipMaskOperation::Set) {
		list = state.clip_mask_list;
	}
	list.push_back({operation, geometry, translation, state.transform, state.has_transform});
	SetClipMask(std::move(list));
}

void RenderManager::SetClipMask(ClipMaskList clip_mask_list) {
	// This comes before the empty check, so clearing a mask that is already empty does nothing.
	if (clip_mask_list == state.clip_mask_list) {
		return;
	}
	if (clip_mask_list.empty()) {
		DisableClipMask();
		return;
	}
	// Masking is switched on only when going from no mask to some mask. Replacing one mask with
	// another leaves it on.
	const bool enable = state.clip_mask_list.empty();
	state.clip_mask_list = std::move(clip_mask_list);
	if (RenderInterface *render_interface = resources->render_interface) {
		if (enable) {
			render_interface->EnableClipMask(true);
		}
	}
	// Any change draws the whole list again: adding B to a mask made of A sends A and then B.
	ApplyClipMask();
}

// Each mask geometry is drawn under its own transform; the state's transform is restored after.
void RenderManager::ApplyClipMask() {
	RenderInterface *render_interface = resources->render_interface;
	if (render_interface == nullptr) {
		return;
	}
	const bool had_transform = state.has_transform;
	// A copy, not a reference, because the SetTransform calls in the loop overwrite the stored
	// transform.
	const Matrix4f transform = state.transform;
	for (const ClipMaskGeometry &entry : state.clip_mask_list) {
		// Going through SetTransform means neighbouring entries under the same transform send it
		// once.
		SetTransform(entry.has_transform ? &entry.transform : nullptr);
		CompiledGeometryHandle handle = 0;
		if (entry.geometry != nullptr && entry.geometry->resources == resources) {
			handle = resources->CompiledHandle(entry.geometry->index);
		}
		// An entry with no geometry, with geometry of another manager, or with geometry that did
		// not compile is left out of the mask.
		if (handle != 0) {
			render_interface->RenderToClipMask(entry.operation, handle, entry.translation);
		}
	}
	SetTransform(had_transform ? &transform : nullptr);
}

void RenderManager::DisableClipMask() {
	if (state.clip_mask_list.empty()) {
		return;
	}
	state.clip_mask_list.clear();
	if (RenderInterface *render_interface = resources->render_interface) {
		render_interface->EnableClipMask(false);
	}
}

// Each part is compared with the current state, so only differences reach the interface. The mask
// entries carry their own transforms, and applying them puts back the transform that was current,
// so the wanted one is set last.
void RenderManager::SetState(const RenderState &next) {
	if (next.scissor_enabled) {
		SetScissorRegion(next.scissor_region);
	} else {
		DisableScissorRegion();
	}
	SetClipMask(next.clip_mask_list);
	SetTransform(next.has_transform ? &next.transform : nullptr);
}

void RenderManager::ResetState() {
	SetState(RenderState());
}

} // namespace velmor::rml
