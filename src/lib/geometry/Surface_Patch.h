#pragma once

#include "lib/geometry/Surface.h"

/*
==============================================================
	kaSurface_Patch

	A grid of control vertices read as a mesh of biquadratic Bezier blocks: every 3 x 3 block
	starting on an even column and row is one patch, neighbours share their border. Fill the
	grid (SetSize, then verts), then call Subdivide or SubdivideExplicit once: the grid is
	replaced by the triangle mesh.

	Vertex (column i, row j) is at j * width + i, or j * maxWidth + i while expanded; the wide
	layout lets the adaptive subdivision insert columns and rows in place.
==============================================================
*/

class kaSurface_Patch : public kaSurface {
public:
	explicit kaSurface_Patch(int maxPatchWidth, int maxPatchHeight);
	kaSurface_Patch(const kaSurface_Patch &patch);
	kaSurface_Patch &operator=(const kaSurface_Patch &patch) = default;
	~kaSurface_Patch() = default;

	void SetSize(int patchWidth, int patchHeight);
	int GetWidth() const { return width; }
	int GetHeight() const { return height; }

	// Adaptive: splits until every span is within the error limits (and, when maxLength > 0,
	// no control edge is longer than maxLength).
	void Subdivide(float maxHorizontalError, float maxVerticalError, float maxLength, bool genNormals = false);
	// Fixed number of steps per block in each direction.
	void SubdivideExplicit(int horzSubdivisions, int vertSubdivisions, bool genNormals, bool removeLinear = false);

	// Grids larger than this in either direction are not produced by the subdivisions, so a
	// hostile or absurd control grid cannot exhaust memory.
	static constexpr int MAX_SUBDIVIDED_SIZE = 2049;
	// Error limits that are not positive become this: a limit of zero would never be met.
	static constexpr float MIN_SUBDIVIDE_ERROR = 0.1f;

protected:
	int width = 0;
	int height = 0;
	int maxWidth = 0;
	int maxHeight = 0;
	bool expanded = false;

	void Expand();
	void Collapse();
	void ResizeExpanded(int newHeight, int newWidth);
	void RemoveLinearColumnsRows();
	void PutOnCurve();
	void GenerateNormals();
	void GenerateIndexes();
	void LerpVert(const kaDrawVert &a, const kaDrawVert &b, kaDrawVert &out) const;
	void ProjectPointOntoVector(const kaVec3 &point, const kaVec3 &vStart, const kaVec3 &vEnd, kaVec3 &vProj);
	void SampleSinglePatchPoint(const kaDrawVert ctrl[3][3], float u, float v, kaDrawVert *out) const;
	void SampleSinglePatch(const kaDrawVert ctrl[3][3], int baseCol, int baseRow, int width, int horzSub,
		int vertSub, kaDrawVert *outVerts) const;

private:
	// Vertex (column i, row j) in the current layout.
	kaDrawVert &V(int i, int j) { return verts[j * (expanded ? maxWidth : width) + i]; }
	const kaDrawVert &V(int i, int j) const { return verts[j * (expanded ? maxWidth : width) + i]; }
	void NormalizeNormals();
};
