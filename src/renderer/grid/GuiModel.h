#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "lib/geometry/DrawVert.h"
#include "lib/math/Vector.h"

class kaCVar;
class kaDemoFile;
class kaMaterial;
struct viewEntity_s;

// One run of the model's vertices and indexes drawn with one material and one colour. Indexes
// count from the surface's first vertex.
struct guiModelSurface_t {
	const kaMaterial *material; // null only in a model read from a render demo without one
	float color[4];             // shader parameters 0 to 3 when emitted
	int32_t firstVert;
	int32_t numVerts;
	int32_t firstIndex;
	int32_t numIndexes;
};

/*
	The 2D drawing of a frame on the 640 x 480 virtual screen: every picture, character, polygon and
	triangle the render system is given, merged into surfaces that change only with the material,
	with the colour once vertices were added, or past 12800 vertices. It is emitted either as a view
	of its own (EmitFullScreen) or into the 3D view being built, for a GUI shown on a surface in the
	world (EmitToCurrentView). Every creator calls Clear at once, which gives it its first surface;
	Clear keeps the lists' storage for the next frame.
*/
class kaGuiModel {
public:
	static const int MAX_SURFACE_VERTS = 12800;

	kaGuiModel();

	void Clear();
	// Appends an empty surface with the current one's material and colour and makes it current.
	guiModelSurface_t *AdvanceSurf();
	void SetColor(float r, float g, float b, float a);
	// A polygon mesh; with clip set each triangle is clipped to the rectangle. A call whose indexes
	// name a vertex outside the ones given adds nothing.
	void DrawStretchPic(const kaDrawVert *verts, const int *indexes, int vertCount, int indexCount,
	                    const kaMaterial *material, bool clip, float minX, float minY, float maxX, float maxY);
	// A textured rectangle, clipped to the virtual screen.
	void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
	                    const kaMaterial *material);
	void DrawStretchTri(const kaVec2 &p1, const kaVec2 &p2, const kaVec2 &p3, const kaVec2 &t1, const kaVec2 &t2,
	                    const kaVec2 &t3, const kaMaterial *material);

	// No surface has both vertices and indexes.
	bool IsEmpty() const;
	// Some drawn surface reads what the scene rendered (a post-process sort or "needCurrentRender"),
	// so pending 2D drawing must be flushed before the 2D viewport changes.
	bool HasSceneFeedback() const;
	// CRC-32 of the vertices, the indexes and each surface's colour, counts and material name.
	uint32_t ContentChecksum() const;
	// Exchanges the three lists with other; each model's current surface is then its own last one.
	void Swap(kaGuiModel &other);

	// Adds one surface to the current view; a surface that cannot be placed is left out.
	void EmitSurface(const guiModelSurface_t *surface, const float modelMatrix[16], const float modelViewMatrix[16],
	                 bool depthHack, const viewEntity_s *sharedSpace, bool handednessKnown, bool mirrored);
	// Adds every surface to the current 3D view, placed by modelMatrix.
	void EmitToCurrentView(const float modelMatrix[16], bool depthHack, bool mirrored);
	// Builds the 2D view, adds every surface to it and queues it; nothing for an empty model.
	void EmitFullScreen();

	// The render-demo record of this model; surfaces equal to the reference's surface of the same
	// number are written as one byte (GuiModelDemo.cpp).
	void WriteToDemo(kaDemoFile *demo, const kaGuiModel *reference) const;
	// Reads one record in the layout of the stream version being played; a bad one clears the
	// model, ends playback (demo closed) and gives false.
	bool ReadFromDemo(kaDemoFile *demo);
	// The current layout; repeated surfaces come from this model's content before the call.
	bool ReadSurfacesFromDemo(kaDemoFile *demo);
	void AppendForDemo(const kaGuiModel &other);
	// Appends the other model's drawn surfaces with retained layers flattened into them and
	// runtime-only surfaces left out; below opacity 1 the vertex colours are scaled.
	void AppendForDemoScaled(const kaGuiModel &other, float opacity);

	int NumSurfaces() const { return surfaces.Num(); }
	const guiModelSurface_t &Surface(int index) const { return surfaces[index]; }
	const guiModelSurface_t *CurrentSurface() const { return surf; }
	const kaList<int> &Indexes() const { return indexes; }
	const kaList<kaDrawVert> &Vertices() const { return verts; }

protected:
	// Readers of recorded models fill these directly.
	guiModelSurface_t *surf;
	kaList<guiModelSurface_t> surfaces;
	kaList<int> indexes;
	kaList<kaDrawVert> verts;

private:
	// Drops the current surface for another material, loading the material's data when needed.
	void ChangeMaterial(const kaMaterial *material);
	// Room for count more vertices and indexes, growing to at least one and a half times the
	// capacity; false when the counts would not fit.
	bool Reserve(int vertCount, int indexCount);
	void AppendClippedTriangle(const kaDrawVert &a, const kaDrawVert &b, const kaDrawVert &c, float minX,
	                           float minY, float maxX, float maxY);
	// The layout of stream versions up to 10: the whole vertex and index lists, then the surfaces.
	bool ReadLegacyFromDemo(kaDemoFile *demo, int version);
	// Rejection: the model is cleared and the demo closed.
	bool RejectDemo(kaDemoFile *demo, const char *fmt, ...) KA_PRINTF_FORMAT(3, 4);
	// Reads a count of what (its name in the reasons); outside 0..limit rejects the demo.
	bool ReadDemoCount(kaDemoFile *demo, const char *what, int limit, int &count);
	// Reads a surface's material name when it has one; a bad name closes the demo and clears.
	bool ReadDemoMaterial(kaDemoFile *demo, bool hasMaterial, const kaMaterial *&material);
	void AppendForDemoLayered(const kaGuiModel &other, float opacity, const kaGuiModel **active, int depth);
};

// The model into which the current 2D drawing belongs for the demo being recorded, or null.
kaGuiModel *R_DemoGuiTarget();
// The slot 1 to 4095 whose number follows prefix in name, else 0.
int R_DemoRetainedLayerSlot(const char *name, const char *prefix);
// Surfaces drawn with this material need live renderer resources and stay out of demos.
bool R_GuiDemoSurfaceIsExcluded(const kaMaterial *material);
bool R_IsFiniteGuiDemoDrawVert(const kaDrawVert &vert);
// Warns that a GUI record was malformed, closes the demo and gives false.
bool R_RejectGuiModelDemo(kaDemoFile *demo, const char *reason);

extern kaCVar r_guiSharedSpace;
