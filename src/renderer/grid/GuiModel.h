#pragma once

#include <cstdint>
#include <vector>

#include "lib/math/Vector.h"

class kaDemoFile;
class kaMaterial;
class kaDrawVert;
struct viewDef_s;

// One 2-D call the model was given.
struct guiModelCall_t {
	enum kind_t { RECT, MESH, TRI } kind;
	float x, y, w, h;     // rectangles; the first point of a triangle
	float s1, t1, s2, t2; // rectangles' texture coordinates
	int vertCount, indexCount;
	const kaMaterial *material;
	kaVec4 color;
};

/*
	The 2-D model all 2-D drawing goes into. Until the GUI model lands it records the calls it is
	given and, when emitted, appends one 2-D draw view (placed as the render system says) without
	surfaces. Its demo record is an empty draw list, which the demo readers expect.
*/
class kaGuiModel {
public:
	kaGuiModel();
	void Clear();
	void SetColor(float r, float g, float b, float a);
	void DrawStretchPic(const kaDrawVert *verts, const int *indexes, int vertCount, int indexCount,
	                    const kaMaterial *material, bool clip, float minX, float minY, float maxX, float maxY);
	void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
	                    const kaMaterial *material);
	void DrawStretchTri(const kaVec2 &p1, const kaVec2 &p2, const kaVec2 &p3, const kaVec2 &t1, const kaVec2 &t2,
	                    const kaVec2 &t3, const kaMaterial *material);
	// Nothing drawn here reads back what the scene rendered.
	bool HasSceneFeedback() const { return false; }
	bool HasContent() const { return !calls.empty(); }
	void Swap(kaGuiModel &other);
	void AppendForDemo(const kaGuiModel &other);
	// The model as a render-demo record (count 0), relative to base when given.
	void WriteToDemo(kaDemoFile *demo, const kaGuiModel *base) const;
	// Reads the record WriteToDemo writes; a bad one ends playback (demo closed) and gives false.
	bool ReadFromDemo(kaDemoFile *demo);
	// A checksum of the collected calls, so unchanged content need not be written again.
	uint32_t ContentChecksum() const;
	// Appends the collected calls as one full-screen 2-D view; nothing when there are none.
	void EmitFullScreen();
	// Places the collected calls on a surface of the current view; until the GUI model lands the
	// placement is only recorded.
	void EmitToCurrentView(const float modelMatrix[16], bool depthHack, bool mirrored);

	const std::vector<guiModelCall_t> &Calls() const { return calls; }
	const kaVec4 &CurrentColor() const { return color; }
	// The calls each emitted view carried, in order.
	std::vector<int> emittedCallCounts;
	// What each EmitToCurrentView was given.
	struct viewEmission_t {
		int callCount;
		float modelMatrix[16];
		bool depthHack;
		bool mirrored;
	};
	std::vector<viewEmission_t> viewEmissions;

private:
	std::vector<guiModelCall_t> calls;
	kaVec4 color;
};

// The GUI model that collects 2-D content for the render demo; none until the GUI model lands.
kaGuiModel *R_DemoGuiTarget();
