// Drawing an element tree through its context's render manager: painting order, the box geometry,
// text, decorators, clipping, transforms and the layers of filters, backdrop filters and masks.
//
// Geometry is made in the coordinates of the element's border box and drawn translated to where
// the box is now, so scrolling and moving an element reuse what was compiled; only a change of the
// box or its colours makes it again. What an element's drawing works out (its offset, clipping,
// layers, text and the painting order of its children) is kept as its plan; an element that nothing
// marked since, entered with the same clipping and opacity, replays its plan, so a frame costs the
// calls it makes plus the work of what changed.

#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/interfaces/FontEngineInterface.h"
#include "ui/retained/rml/interfaces/Log.h"
#include "ui/retained/rml/StackingOrder.h"
#include "ui/retained/rml/render/ElementRenderData.h"
#include "ui/retained/rml/render/MeshUtilities.h"
#include "ui/retained/rml/style/PropertyDictionary.h"

#include <algorithm>
#include <cmath>

namespace velmor::rml {

namespace detail {

struct RenderPass {
	RenderManager &manager;
	// The clipping of the subtree being drawn; the frames belong to the plans of the elements
	// above, which are not worked out again while their subtree is drawn.
	const ClipFrame *clip;
	UpdateStatistics *statistics = nullptr;
};

float CumulativeOpacity(const Element &element) {
	float opacity = 1.0f;
	for (const Element *e = &element; e != nullptr; e = e->GetParentNode()) {
		opacity *= std::clamp(e->GetComputedValues().opacity, 0.0f, 1.0f);
	}
	return opacity;
}

} // namespace detail

namespace {

using detail::ClipFrame;
using detail::RenderPass;

bool Clips(const Style::ComputedValues &c) {
	return c.overflow_x != Style::Overflow::Visible || c.overflow_y != Style::Overflow::Visible;
}

int RoundToInt(float v) {
	const float r = Math::Round(v);
	if (!std::isfinite(r)) {
		return 0;
	}
	return int(std::clamp(r, -1.0e9f, 1.0e9f));
}

Rectanglei RoundRegion(Vector2f top_left, Vector2f bottom_right) {
	return Rectanglei::FromCorners(Vector2i(RoundToInt(top_left.x), RoundToInt(top_left.y)),
	                               Vector2i(RoundToInt(bottom_right.x), RoundToInt(bottom_right.y)));
}

// An empty intersection keeps its corners in order, so it still draws nothing.
Rectanglei Intersect(Rectanglei a, Rectanglei b) {
	const int left = std::max(a.Left(), b.Left()), top = std::max(a.Top(), b.Top());
	const int right = std::max(left, std::min(a.Right(), b.Right()));
	const int bottom = std::max(top, std::min(a.Bottom(), b.Bottom()));
	return Rectanglei::FromCorners(Vector2i(left, top), Vector2i(right, bottom));
}

void ApplyClip(RenderManager &manager, const ClipFrame &clip) {
	if (clip.use_mask) {
		manager.DisableScissorRegion();
		manager.SetClipMask(clip.masks);
		return;
	}
	manager.DisableClipMask();
	if (clip.scissor) {
		manager.SetScissorRegion(clip.region);
	} else {
		manager.DisableScissorRegion();
	}
}

// The element's border box in context pixels, through its transform when it has one.
Rectanglei BorderRegion(const Element &element) {
	const Vector2f at = element.GetAbsoluteOffset(BoxArea::Border);
	const Vector2f size = element.GetBox().GetSize(BoxArea::Border);
	const Matrix4f *m = element.GetTransformState()->GetTransform();
	if (m == nullptr) {
		return RoundRegion(at, at + size);
	}
	Vector2f low(INFINITY, INFINITY), high(-INFINITY, -INFINITY);
	for (const Vector2f corner : {at, at + Vector2f(size.x, 0.0f), at + size, at + Vector2f(0.0f, size.y)}) {
		const float w = (*m)(3, 0) * corner.x + (*m)(3, 1) * corner.y + (*m)(3, 3);
		const float x = ((*m)(0, 0) * corner.x + (*m)(0, 1) * corner.y + (*m)(0, 3)) / w;
		const float y = ((*m)(1, 0) * corner.x + (*m)(1, 1) * corner.y + (*m)(1, 3)) / w;
		low = Vector2f(std::min(low.x, x), std::min(low.y, y));
		high = Vector2f(std::max(high.x, x), std::max(high.y, y));
	}
	return Rectanglei::FromCorners(Vector2i(RoundToInt(std::floor(low.x)), RoundToInt(std::floor(low.y))),
	                               Vector2i(RoundToInt(std::ceil(high.x)), RoundToInt(std::ceil(high.y))));
}

bool SameLines(const Vector<ElementText::Line> &a, const Vector<ElementText::Line> &b) {
	if (a.size() != b.size()) {
		return false;
	}
	for (size_t i = 0; i < a.size(); i++) {
		if (a[i].text != b[i].text || a[i].position != b[i].position || a[i].width != b[i].width) {
			return false;
		}
	}
	return true;
}

void InstanceDecorators(Element &element, detail::DecoratorSet &set, const DecoratorsPtr &source) {
	if (set.instanced && set.source == source) {
		return;
	}
	set.Clear();
	set.source = source;
	set.instanced = true;
	RenderManager *manager = element.GetRenderManager();
	if (source == nullptr || manager == nullptr) {
		return;
	}
	const ElementDocument *document = element.GetOwnerDocument();
	static const String no_path;
	const DecoratorInstancerInterface instancer_interface(*manager,
	                                                      document != nullptr ? document->GetSourceURL() : no_path);
	for (const DecoratorDeclaration &declaration : source->list) {
		// An instancer taken out of the factory since the sheet was parsed is not asked.
		if (declaration.instancer == nullptr || Factory::GetDecoratorInstancer(declaration.type) != declaration.instancer) {
			continue;
		}
		SharedPtr<Decorator> decorator =
		    declaration.instancer->InstanceDecorator(declaration.type, declaration.properties, instancer_interface);
		if (decorator != nullptr) {
			set.decorators.push_back({std::move(decorator), 0, false});
		}
	}
}

// Answers how many decorators made their data again.
int GenerateDecoratorData(Element &element, detail::DecoratorSet &set, float opacity) {
	if (set.decorators.empty()) {
		return 0;
	}
	if (set.box == element.GetBox() && set.opacity == opacity && !set.decorators.empty() &&
	    set.decorators.front().generated) {
		return 0;
	}
	set.ReleaseData();
	set.box = element.GetBox();
	set.opacity = opacity;
	for (detail::InstancedDecorator &d : set.decorators) {
		d.data = d.decorator->GenerateElementData(&element, BoxArea::Padding);
		d.generated = true;
	}
	return int(set.decorators.size());
}

void RenderDecorators(Element &element, const detail::DecoratorSet &set) {
	for (const detail::InstancedDecorator &d : set.decorators) {
		if (d.data != 0) {
			d.decorator->RenderElement(&element, d.data);
		}
	}
}

void CompileFilters(Element &element, detail::FilterSet &set, const FiltersPtr &source, float dp_ratio) {
	if (set.compiled && set.source == source && set.dp_ratio == dp_ratio) {
		return;
	}
	set.Clear();
	set.source = source;
	set.dp_ratio = dp_ratio;
	set.compiled = true;
	if (source == nullptr) {
		return;
	}
	for (const FilterDeclaration &declaration : source->list) {
		if (declaration.instancer == nullptr || Factory::GetFilterInstancer(declaration.type) != declaration.instancer) {
			continue;
		}
		SharedPtr<Filter> filter = declaration.instancer->InstanceFilter(declaration.type, declaration.properties);
		if (filter == nullptr) {
			continue;
		}
		CompiledFilter compiled = filter->CompileFilter(&element);
		if (!compiled) {
			continue;
		}
		set.handles.push_back(compiled.GetHandle());
		set.filters.push_back(std::move(filter));
		set.compiled_filters.push_back(std::move(compiled));
	}
}

} // namespace

detail::ElementRenderData &Element::RenderData() {
	if (render_data == nullptr) {
		render_data = std::make_unique<detail::ElementRenderData>();
	}
	return *render_data;
}

void Element::RenderTree(detail::RenderPass &pass, float parent_opacity, bool force) {
	// A subtree told to work its drawing out again while it draws nothing does so when it next draws.
	if (force) {
		render_dirty = true;
	}
	if (is_text || !has_box || computed.display == Style::Display::None || IsRenderSuppressed()) {
		return;
	}
	RenderManager &manager = pass.manager;
	detail::ElementRenderData &data = RenderData();
	detail::RenderPlan &plan = data.plan;
	const bool derive = render_dirty || !plan.valid || plan.parent_opacity != parent_opacity || !(plan.clip == *pass.clip);
	if (derive) {
		render_dirty = false;
		PrepareRender(pass, parent_opacity);
	}
	const float opacity = plan.opacity;
	const Vector2f offset = plan.offset;

	ApplyClip(manager, *pass.clip);
	manager.SetTransform(transform_state.GetTransform());
	if (plan.backdrop) {
		manager.SetScissorRegion(plan.backdrop_region);
		const LayerHandle below = manager.GetTopLayer();
		const LayerHandle backdrop = manager.PushLayer();
		manager.CompositeLayers(below, backdrop, BlendMode::Blend, data.backdrop_filters.handles);
		manager.CompositeLayers(backdrop, below, BlendMode::Blend, {});
		manager.PopLayer();
		ApplyClip(manager, *pass.clip);
	}
	if (plan.layered) {
		manager.PushLayer();
	}

	if (data.box_geometry) {
		data.box_geometry.Render(offset);
	}
	RenderDecorators(*this, data.decorators);
	OnRender();
	// OnRender may change the state; the element's own drawing goes on under its own.
	ApplyClip(manager, *pass.clip);
	manager.SetTransform(transform_state.GetTransform());

	// What follows is worked out after OnRender, which may change the children.
	bool children_force = force;
	if (derive || render_dirty) {
		PlanChildren(pass, opacity);
		const Vector2f scroll = scroll_offset;
		children_force = force || plan.children_box != box || plan.children_scroll != scroll ||
		                 plan.children_offset != plan.offset;
		plan.children_box = box;
		plan.children_scroll = scroll;
		plan.children_offset = plan.offset;
	} else if (!plan.texts.empty()) {
		if (plan.clips) {
			ApplyClip(manager, plan.children_clip);
		}
		FontEngineInterface *fonts = GetFontEngineInterface();
		for (const detail::RenderPlan::Child &entry : plan.texts) {
			if (entry.index < children.size() && children[entry.index].get() == entry.element) {
				ReplayText(pass, static_cast<ElementText &>(*entry.element), fonts, opacity, offset);
			}
		}
	}

	const detail::ClipFrame *outer = pass.clip;
	if (plan.clips) {
		pass.clip = &plan.children_clip;
	}
	// A child's OnRender may change the tree: each place is checked to still hold the child it held,
	// and a child moved or taken out meanwhile is not drawn this frame.
	for (size_t k = 0; k < plan.children.size(); k++) {
		const detail::RenderPlan::Child entry = plan.children[k];
		if (entry.index < children.size() && children[entry.index].get() == entry.element) {
			entry.element->RenderTree(pass, opacity, children_force);
		}
	}
	pass.clip = outer;

	if (plan.layered) {
		// The state is set again only where something follows that depends on it.
		ApplyClip(manager, *pass.clip);
		manager.SetTransform(transform_state.GetTransform());
		CompiledFilter mask;
		if (!data.masks.decorators.empty()) {
			manager.PushLayer();
			RenderDecorators(*this, data.masks);
			mask = manager.SaveLayerAsMaskImage();
			manager.PopLayer();
		}
		Vector<CompiledFilterHandle> filters = data.filters.handles;
		if (mask) {
			filters.push_back(mask.GetHandle());
		}
		manager.CompositeLayers(manager.GetTopLayer(), manager.GetNextLayer(), BlendMode::Blend, filters);
		manager.PopLayer();
		mask.Release();
	}
}

// What the element draws with, made again only where what it comes from changed, and the part of
// its plan that comes before its OnRender.
void Element::PrepareRender(detail::RenderPass &pass, float parent_opacity) {
	RenderManager &manager = pass.manager;
	detail::ElementRenderData &data = RenderData();
	detail::RenderPlan &plan = data.plan;
	const float opacity = parent_opacity * std::clamp(computed.opacity, 0.0f, 1.0f);
	const Context *owner = GetContext();
	const float dp_ratio = owner != nullptr ? owner->GetDensityIndependentPixelRatio() : 1.0f;
	if (pass.statistics != nullptr) {
		pass.statistics->draw_lists_built++;
	}

	if (!data.box_built || data.box != box || data.opacity != opacity || data.background != computed.background_color ||
	    data.borders[0] != computed.border_top_color || data.borders[1] != computed.border_right_color ||
	    data.borders[2] != computed.border_bottom_color || data.borders[3] != computed.border_left_color) {
		data.box_built = true;
		data.box = box;
		data.opacity = opacity;
		data.background = computed.background_color;
		data.borders[0] = computed.border_top_color;
		data.borders[1] = computed.border_right_color;
		data.borders[2] = computed.border_bottom_color;
		data.borders[3] = computed.border_left_color;
		const ColourbPremultiplied borders[4] = {
		    data.borders[0].ToPremultiplied(opacity), data.borders[1].ToPremultiplied(opacity),
		    data.borders[2].ToPremultiplied(opacity), data.borders[3].ToPremultiplied(opacity)};
		Mesh mesh;
		MeshUtilities::GenerateBackgroundBorder(mesh, box, data.background.ToPremultiplied(opacity), borders);
		data.box_geometry = mesh ? manager.MakeGeometry(std::move(mesh)) : Geometry();
		if (pass.statistics != nullptr) {
			pass.statistics->geometries_built++;
		}
	}
	// A clip mask the padding box was drawn into follows the box now, not when some element below
	// next asks for it.
	if (data.clip_built && data.clip_box != box) {
		ClipGeometry();
	}
	InstanceDecorators(*this, data.decorators, computed.decorator);
	int generated = GenerateDecoratorData(*this, data.decorators, opacity);
	InstanceDecorators(*this, data.masks, computed.mask_image);
	generated += GenerateDecoratorData(*this, data.masks, opacity);
	if (pass.statistics != nullptr) {
		pass.statistics->geometries_built += generated;
	}
	CompileFilters(*this, data.filters, computed.filter, dp_ratio);
	CompileFilters(*this, data.backdrop_filters, computed.backdrop_filter, dp_ratio);

	plan.valid = true;
	plan.clip = *pass.clip;
	plan.parent_opacity = parent_opacity;
	plan.opacity = opacity;
	plan.offset = GetAbsoluteOffset(BoxArea::Border);
	plan.backdrop = !data.backdrop_filters.handles.empty();
	if (plan.backdrop) {
		Rectanglei region = BorderRegion(*this);
		if (!pass.clip->use_mask && pass.clip->scissor) {
			region = Intersect(region, pass.clip->region);
		}
		plan.backdrop_region = region;
	}
	plan.layered = !data.filters.handles.empty() || !data.masks.decorators.empty();
}

Geometry &Element::ClipGeometry() {
	detail::ElementRenderData &data = RenderData();
	if (!data.clip_built || data.clip_box != box) {
		data.clip_built = true;
		data.clip_box = box;
		Mesh mesh;
		MeshUtilities::GenerateQuad(mesh, box.GetPosition(BoxArea::Padding), box.GetSize(BoxArea::Padding),
		                            ColourbPremultiplied(255, 255, 255, 255));
		RenderManager *manager = GetRenderManager();
		data.clip_geometry = manager != nullptr ? manager->MakeGeometry(std::move(mesh)) : Geometry();
	}
	return data.clip_geometry;
}

// Draws the text children and works out the children's clipping and painting order.
void Element::PlanChildren(detail::RenderPass &pass, float opacity) {
	detail::RenderPlan &plan = RenderData().plan;
	plan.texts.clear();
	plan.clips = Clips(computed);
	if (plan.clips) {
		const detail::ClipFrame &entry = *pass.clip;
		detail::ClipFrame &clip = plan.children_clip;
		clip = entry;
		const bool transformed = transform_state.GetTransform() != nullptr;
		if (!entry.use_mask && !transformed) {
			const Vector2f at = GetAbsoluteOffset(BoxArea::Padding);
			const Rectanglei region = RoundRegion(at, at + box.GetSize(BoxArea::Padding));
			clip.region = entry.scissor ? Intersect(entry.region, region) : region;
			clip.scissor = true;
		} else {
			if (!entry.use_mask) {
				// The scissor so far came from untransformed clipping ancestors: each becomes a mask
				// entry, outermost first, so the mask alone holds every clip.
				Vector<Element *> clippers;
				for (Element *e = parent; e != nullptr; e = e->parent) {
					if (e->has_box && Clips(e->computed)) {
						clippers.push_back(e);
					}
				}
				clip.masks.clear();
				for (size_t i = clippers.size(); i-- > 0;) {
					Element *e = clippers[i];
					clip.masks.push_back({clip.masks.empty() ? ClipMaskOperation::Set : ClipMaskOperation::Intersect,
					                      &e->ClipGeometry(), e->GetAbsoluteOffset(BoxArea::Border), Matrix4f::Identity(), false});
				}
				clip.use_mask = true;
				clip.scissor = false;
			}
			const Matrix4f *m = transform_state.GetTransform();
			clip.masks.push_back({clip.masks.empty() ? ClipMaskOperation::Set : ClipMaskOperation::Intersect,
			                      &ClipGeometry(), plan.offset, m != nullptr ? *m : Matrix4f::Identity(), m != nullptr});
		}
	} else {
		plan.children_clip = detail::ClipFrame();
	}

	// The element's own text is clipped, and scrolled, with its children.
	bool clip_applied = false;
	const bool fonts = GetFontEngineInterface() != nullptr;
	for (size_t i = 0; i < children.size(); i++) {
		if (children[i]->is_text) {
			auto &text = static_cast<ElementText &>(*children[i]);
			// Set only for text that draws, as a replay of the plan sets it.
			if (!fonts || !text.has_box) {
				continue;
			}
			if (plan.clips && !clip_applied) {
				ApplyClip(pass.manager, plan.children_clip);
				clip_applied = true;
			}
			if (RenderText(pass, text, opacity)) {
				plan.texts.push_back({i, &text});
			}
		}
	}

	plan.children.clear();
	if (children.empty()) {
		return;
	}
	Vector<size_t> order;
	PaintOrderOfChildren(*this, order);
	plan.children.reserve(order.size());
	for (const size_t index : order) {
		plan.children.push_back({index, children[index].get()});
	}
}

bool Element::RenderText(detail::RenderPass &pass, ElementText &text, float opacity) {
	FontEngineInterface *fonts = GetFontEngineInterface();
	if (fonts == nullptr || !text.has_box) {
		return false;
	}
	detail::ElementRenderData &data = text.RenderData();
	const FontFaceHandle face = text.GetFontFaceHandle();
	const int version = face != 0 ? fonts->GetVersion(face) : 0;
	const Colourb colour = text.computed.color;
	const Vector2f origin = box.GetPosition(BoxArea::Content);
	if (!data.text_built || data.face != face || data.face_version != version || data.colour != colour ||
	    data.text_opacity != opacity || data.text_origin != origin || !SameLines(data.lines, text.GetLines())) {
		data.text_built = true;
		data.face = face;
		data.face_version = version;
		data.colour = colour;
		data.text_opacity = opacity;
		data.text_origin = origin;
		data.lines = text.GetLines();
		data.text_geometry.clear();
		if (face != 0) {
			const float ascent = fonts->GetFontMetrics(face).ascent;
			static const String language;
			const TextShapingContext shaping{language, Style::Direction::Auto, text.computed.letter_spacing};
			const ColourbPremultiplied premultiplied = colour.ToPremultiplied(opacity);
			for (const ElementText::Line &line : data.lines) {
				TexturedMeshList meshes;
				fonts->GenerateString(pass.manager, face, 0, line.text, origin + line.position + Vector2f(0.0f, ascent),
				                      premultiplied, opacity, shaping, meshes);
				if (pass.statistics != nullptr) {
					pass.statistics->text_lines_generated++;
				}
				for (TexturedMesh &mesh : meshes) {
					if (mesh.mesh) {
						data.text_geometry.push_back({pass.manager.MakeGeometry(std::move(mesh.mesh)), mesh.texture});
					}
				}
			}
		}
	}
	const Vector2f offset = GetAbsoluteOffset(BoxArea::Border);
	for (const detail::TextGeometry &g : data.text_geometry) {
		g.geometry.Render(offset, g.texture);
	}
	return true;
}

// Text whose lines, face, colour and place are as they were: only a font engine that says the face
// changed since makes its meshes again.
void Element::ReplayText(detail::RenderPass &pass, ElementText &text, FontEngineInterface *fonts, float opacity,
                         Vector2f offset) {
	detail::ElementRenderData &data = text.RenderData();
	if (fonts == nullptr || (data.face != 0 && fonts->GetVersion(data.face) != data.face_version)) {
		RenderText(pass, text, opacity);
		return;
	}
	for (const detail::TextGeometry &g : data.text_geometry) {
		g.geometry.Render(offset, g.texture);
	}
}

bool Context::Render() {
	if (render_manager == nullptr || render_manager->GetRenderInterface() == nullptr) {
		return false;
	}
	// An element drawing the context again from inside its own drawing would work out the plans
	// the frame is walking.
	if (rendering) {
		Log::Message(Log::LT_WARNING, "Context '%s' was asked to render while it renders", name.c_str());
		return false;
	}
	rendering = true;
	render_manager->SetViewport(dimensions);
	static const detail::ClipFrame no_clip;
	detail::RenderPass pass{*render_manager, &no_clip, &statistics};
	// Without incremental tracking, and after a whole update, every element works its drawing out.
	const bool force = render_all || !incremental;
	render_all = false;
	for (int i = 0; i < root->GetNumChildren(true); i++) {
		ElementDocument *document = GetDocument(i);
		if (document != nullptr && document->IsVisible()) {
			document->RenderTree(pass, 1.0f, force);
		}
	}
	// The next frame, and whatever the host draws meanwhile, start from no scissor, mask or transform.
	render_manager->ResetState();
	rendering = false;
	return true;
}

} // namespace velmor::rml
