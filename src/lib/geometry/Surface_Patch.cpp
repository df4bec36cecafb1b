/*
 * Turns a grid of quadratic Bezier control vertices into a triangle mesh, either with a fixed
 * number of steps per block or by splitting spans until each is flat enough. When normals are
 * wanted, both routes compute them on the control grid while it is still packed, blend them along
 * with the positions and bring them back to unit length at the end. Adaptive splitting runs
 * between Expand and Collapse, where the row stride is maxWidth and changing width moves nothing.
 * Indexes come last, because they need the final packed size. The result overwrites the control
 * grid, so a second subdivision would read mesh vertices as control points.
 */
#include "lib/geometry/Surface_Patch.h"

#include <cmath>
#include <cstdint>

#include "lib/Lib.h"

namespace {

// Grows the list to count vertices, clearing the ones it adds so no stale data is ever sampled.
void GrowCleared(kaList<kaDrawVert> &list, int count) {
	const int old = list.Num();
	if (count <= old) {
		return;
	}
	list.SetNum(count);
	for (int i = old; i < count; i++) {
		list[i].Clear();
	}
}

}

kaSurface_Patch::kaSurface_Patch(int maxPatchWidth, int maxPatchHeight) {
	// The product is taken in 64 bits because two large ints could overflow before the comparison;
	// the bound keeps the byte size of the vertex array within an int.
	if (maxPatchWidth < 0 || maxPatchHeight < 0
		|| static_cast<int64_t>(maxPatchWidth) * maxPatchHeight > 0x7fffffff / static_cast<int>(sizeof(kaDrawVert))) {
		kaLib::FatalError("kaSurface_Patch: invalid maximum size %d x %d", maxPatchWidth, maxPatchHeight);
	}
	maxWidth = maxPatchWidth;
	maxHeight = maxPatchHeight;
	// Only the storage exists now: width and height stay 0 until SetSize.
	GrowCleared(verts, maxWidth * maxHeight);
}

kaSurface_Patch::kaSurface_Patch(const kaSurface_Patch &patch) = default;

void kaSurface_Patch::SetSize(int patchWidth, int patchHeight) {
	if (patchWidth < 1 || patchWidth > maxWidth) {
		kaLib::FatalError("kaSurface_Patch::SetSize: invalid patchWidth");
	}
	if (patchHeight < 1 || patchHeight > maxHeight) {
		kaLib::FatalError("kaSurface_Patch::SetSize: invalid patchHeight");
	}
	width = patchWidth;
	height = patchHeight;
	// Either way the list ends at exactly width * height. Vertices are not rearranged for the new
	// width, so what was at column 0, row 1 of the old grid lands elsewhere; set the size before
	// filling the grid.
	if (verts.Num() < width * height) {
		GrowCleared(verts, width * height);
	} else {
		verts.SetNum(width * height);
	}
}

// Takes the midpoint only, and writes position, normal and texture coordinate. Other fields of out
// keep their value, which is why callers clear their temporaries first. The averaged normal is
// generally shorter than unit length.
void kaSurface_Patch::LerpVert(const kaDrawVert &a, const kaDrawVert &b, kaDrawVert &out) const {
	out.xyz = (a.xyz + b.xyz) * 0.5f;
	out.normal = (a.normal + b.normal) * 0.5f;
	out.st = (a.st + b.st) * 0.5f;
}

// The foot of the perpendicular on the infinite line through vStart and vEnd, so it may fall
// outside the two points. Between vectors, * is the dot product.
void kaSurface_Patch::ProjectPointOntoVector(const kaVec3 &point, const kaVec3 &vStart, const kaVec3 &vEnd, kaVec3 &vProj) {
	kaVec3 dir = vEnd - vStart;
	dir.Normalize();
	vProj = vStart + dir * ((point - vStart) * dir);
}

void kaSurface_Patch::Expand() {
	if (expanded) {
		kaLib::FatalError("kaSurface_Patch::Expand: patch alread expanded");
	}
	expanded = true;
	// The list must reach its full size before the rows are spread out, since the last row lands
	// near its end.
	GrowCleared(verts, maxWidth * maxHeight);
	if (width != maxWidth) {
		// Back to front: the wider stride only moves vertices to higher positions.
		for (int j = height - 1; j >= 0; j--) {
			// With width 3 and maxWidth 5, row 1 goes from positions 3, 4, 5 to 5, 6, 7. Moving
			// column 0 first would overwrite position 5 before column 2 was read from it.
			for (int i = width - 1; i >= 0; i--) {
				verts[j * maxWidth + i] = verts[j * width + i];
			}
		}
	}
}

void kaSurface_Patch::Collapse() {
	if (!expanded) {
		kaLib::FatalError("kaSurface_Patch::Collapse: patch not expanded");
	}
	expanded = false;
	if (width != maxWidth) {
		// Front to back, the reverse of Expand: every vertex moves to a lower or equal position,
		// so nothing unread is overwritten.
		for (int j = 0; j < height; j++) {
			for (int i = 0; i < width; i++) {
				verts[j * width + i] = verts[j * maxWidth + i];
			}
		}
	}
	verts.SetNum(width * height);
}

// Takes height before width. The callers here raise one dimension by 4 and pass the other
// unchanged. A new width changes the stride, so all maxHeight rows are moved, last one first; a
// new height only lengthens the list.
void kaSurface_Patch::ResizeExpanded(int newHeight, int newWidth) {
	kaAssert(expanded);
	if (newHeight <= maxHeight && newWidth <= maxWidth) {
		return;
	}
	if (newHeight * newWidth > maxHeight * maxWidth) {
		GrowCleared(verts, newHeight * newWidth);
	}
	if (newWidth != maxWidth) {
		for (int j = maxHeight - 1; j >= 0; j--) {
			for (int i = maxWidth - 1; i >= 0; i--) {
				verts[j * newWidth + i] = verts[j * maxWidth + i];
			}
		}
	}
	maxHeight = newHeight;
	maxWidth = newWidth;
}

// Drops inner columns, then inner rows, whose vertices all lie within 0.2 of the line between
// their two neighbours; the border always stays. It must run in the expanded layout: there V
// strides by maxWidth, so lowering width does not shift the rows below.
void kaSurface_Patch::RemoveLinearColumnsRows() {
	kaVec3 proj;
	const float straight = 0.2f * 0.2f;

	for (int j = 1; j < width - 1;) {
		float maxDistSqr = 0.0f;
		for (int k = 0; k < height; k++) {
			ProjectPointOntoVector(V(j, k).xyz, V(j - 1, k).xyz, V(j + 1, k).xyz, proj);
			const float distSqr = (V(j, k).xyz - proj).LengthSqr();
			if (distSqr > maxDistSqr) {
				maxDistSqr = distSqr;
			}
		}
		// The worst vertex decides, as a column can only go as a whole. A largest offset of 0.1
		// gives 0.01 < 0.04 and the column is removed; 0.3 gives 0.09 and it stays.
		if (maxDistSqr < straight) {
			width--;
			for (int k = 0; k < height; k++) {
				for (int i = j; i < width; i++) {
					V(i, k) = V(i + 1, k);
				}
			}
			// j stays put: the next column has moved into this place and must be tested against
			// the same left neighbour.
			continue;
		}
		j++;
	}

	for (int j = 1; j < height - 1;) {
		float maxDistSqr = 0.0f;
		for (int k = 0; k < width; k++) {
			ProjectPointOntoVector(V(k, j).xyz, V(k, j - 1).xyz, V(k, j + 1).xyz, proj);
			const float distSqr = (V(k, j).xyz - proj).LengthSqr();
			if (distSqr > maxDistSqr) {
				maxDistSqr = distSqr;
			}
		}
		if (maxDistSqr < straight) {
			height--;
			for (int i = j; i < height; i++) {
				for (int k = 0; k < width; k++) {
					V(k, i) = V(k, i + 1);
				}
			}
			continue;
		}
		j++;
	}
}

// Even columns and rows already lie on the curve, odd ones are still control points. Each odd
// vertex becomes (previous + 2 * itself + next) / 4, the curve's midpoint: 0, 4, 0 turns into 0,
// 2, 0.
void kaSurface_Patch::PutOnCurve() {
	kaDrawVert prev;
	kaDrawVert next;
	prev.Clear();
	next.Clear();

	for (int i = 0; i < width; i++) {
		for (int j = 1; j + 1 < height; j += 2) {
			LerpVert(V(i, j), V(i, j + 1), prev);
			LerpVert(V(i, j), V(i, j - 1), next);
			LerpVert(prev, next, V(i, j));
		}
	}
	// Uses the results of the first pass, so a vertex odd in both directions is evaluated along
	// its column and then along its row, which puts it on the surface.
	for (int j = 0; j < height; j++) {
		for (int i = 1; i + 1 < width; i += 2) {
			LerpVert(V(i, j), V(i + 1, j), prev);
			LerpVert(V(i, j), V(i - 1, j), next);
			LerpVert(prev, next, V(i, j));
		}
	}
}

// Evaluates one block at (u, v), with ctrl indexed by column, then row. Eight floats are handled
// alike: 0-2 position, 3-5 normal, 6-7 texture coordinate. Other fields of out are left as they
// were.
void kaSurface_Patch::SampleSinglePatchPoint(const kaDrawVert ctrl[3][3], float u, float v, kaDrawVert *out) const {
	float vCtrl[3][8];

	// Along u (the block's columns) for each of its three rows, then the results along v.
	for (int c = 0; c < 3; c++) {
		for (int k = 0; k < 8; k++) {
			float a, b, d;
			if (k < 3) {
				a = ctrl[0][c].xyz[k];
				b = ctrl[1][c].xyz[k];
				d = ctrl[2][c].xyz[k];
			} else if (k < 6) {
				a = ctrl[0][c].normal[k - 3];
				b = ctrl[1][c].normal[k - 3];
				d = ctrl[2][c].normal[k - 3];
			} else {
				a = ctrl[0][c].st[k - 6];
				b = ctrl[1][c].st[k - 6];
				d = ctrl[2][c].st[k - 6];
			}
			// The Bezier form a(1-u)^2 + 2bu(1-u) + du^2 gathered by powers of u. For 0, 4, 0 at u
			// = 0.5 it gives -8 * 0.25 + 8 * 0.5 = 2.
			vCtrl[c][k] = (a - 2.0f * b + d) * u * u + (2.0f * b - 2.0f * a) * u + a;
		}
	}
	float result[8];
	for (int k = 0; k < 8; k++) {
		const float a = vCtrl[0][k];
		const float b = vCtrl[1][k];
		const float d = vCtrl[2][k];
		result[k] = (a - 2.0f * b + d) * v * v + (2.0f * b - 2.0f * a) * v + a;
	}
	out->xyz.Set(result[0], result[1], result[2]);
	out->normal.Set(result[3], result[4], result[5]);
	out->st.Set(result[6], result[7]);
}

// Both ends are included, so adjacent blocks write their common border twice, from the same
// control vertices. Both step counts must be at least 1, or the parameters divide by zero.
void kaSurface_Patch::SampleSinglePatch(const kaDrawVert ctrl[3][3], int baseCol, int baseRow, int outWidth, int horzSub,
	int vertSub, kaDrawVert *outVerts) const {
	for (int i = 0; i <= horzSub; i++) {
		for (int j = 0; j <= vertSub; j++) {
			const float u = static_cast<float>(i) / static_cast<float>(horzSub);
			const float v = static_cast<float>(j) / static_cast<float>(vertSub);
			SampleSinglePatchPoint(ctrl, u, v, &outVerts[(baseRow + j) * outWidth + baseCol + i]);
		}
	}
}

// Covers the whole list, so it belongs after Collapse, when only mesh vertices are left in it.
void kaSurface_Patch::NormalizeNormals() {
	for (int i = 0; i < verts.Num(); i++) {
		verts[i].normal.Normalize();
	}
}

void kaSurface_Patch::SubdivideExplicit(int horzSubdivisions, int vertSubdivisions, bool genNormals, bool removeLinear) {
	// Counts come straight from map files: below 1 they sample at no defined parameter, and
	// beyond the size limit they would exhaust memory.
	const int blocksWide = width > 0 ? (width - 1) / 2 : 0;
	const int blocksHigh = height > 0 ? (height - 1) / 2 : 0;
	auto limit = [](int count, int blocks) {
		if (count < 1) {
			count = 1;
		}
		// Two blocks at 2000 steps would need 4001 columns; the count becomes 2048 / 2 = 1024,
		// which gives 2049.
		if (blocks > 0 && static_cast<int64_t>(blocks) * count + 1 > MAX_SUBDIVIDED_SIZE) {
			count = (MAX_SUBDIVIDED_SIZE - 1) / blocks;
			if (count < 1) {
				count = 1;
			}
		}
		return count;
	};
	const int horz = limit(horzSubdivisions, blocksWide);
	const int vert = limit(vertSubdivisions, blocksHigh);
	if (horz != horzSubdivisions || vert != vertSubdivisions) {
		kaLib::Warning("kaSurface_Patch::SubdivideExplicit: subdivisions %d x %d changed to %d x %d",
			horzSubdivisions, vertSubdivisions, horz, vert);
	}

	// Blocks share borders, hence the single + 1: width 5 is 2 blocks, and 4 steps each give 9
	// columns.
	const int outWidth = blocksWide * horz + 1;
	const int outHeight = blocksHigh * vert + 1;

	if (genNormals) {
		GenerateNormals();
	}

	kaList<kaDrawVert> dv;
	GrowCleared(dv, outWidth * outHeight);

	kaDrawVert sample[3][3];
	for (int i = 0; i + 2 < width; i += 2) {
		const int baseCol = (i / 2) * horz;
		for (int j = 0; j + 2 < height; j += 2) {
			const int baseRow = (j / 2) * vert;
			for (int k = 0; k < 3; k++) {
				for (int l = 0; l < 3; l++) {
					sample[k][l] = V(i + k, j + l);
				}
			}
			SampleSinglePatch(sample, baseCol, baseRow, outWidth, horz, vert, dv.Ptr());
		}
	}

	// The samples had to go to a separate list because neighbouring blocks still read the control
	// vertices. The maxima shrink or grow to the new size, so the Expand below has nothing to
	// move.
	verts.Swap(dv);
	width = maxWidth = outWidth;
	height = maxHeight = outHeight;
	expanded = false;

	if (removeLinear) {
		Expand();
		RemoveLinearColumnsRows();
		Collapse();
	}
	if (genNormals) {
		NormalizeNormals();
	}
	GenerateIndexes();
}

void kaSurface_Patch::Subdivide(float maxHorizontalError, float maxVerticalError, float maxLength, bool genNormals) {
	// A limit that is not positive is never met: the passes would split until memory runs out.
	auto limit = [](float error) { return error > 0.0f ? error : MIN_SUBDIVIDE_ERROR; };
	const float horzError = limit(maxHorizontalError);
	const float vertError = limit(maxVerticalError);
	if (horzError != maxHorizontalError || vertError != maxVerticalError) {
		kaLib::Warning("kaSurface_Patch::Subdivide: error limits %g x %g changed to %g x %g",
			maxHorizontalError, maxVerticalError, horzError, vertError);
	}

	if (genNormals) {
		GenerateNormals();
	}
	const float maxHorizontalErrorSqr = horzError * horzError;
	const float maxVerticalErrorSqr = vertError * vertError;
	const float maxLengthSqr = maxLength * maxLength;

	Expand();

	kaDrawVert prev;
	kaDrawVert next;
	kaDrawVert mid;
	bool capped = false;

	// Horizontal pass.
	for (int j = 0; j + 2 < width;) {
		bool split = false;
		// One failing row splits the span for all rows, because the grid must stay rectangular.
		// The references end with this loop; the resize and the shift below move vertices under
		// them.
		for (int i = 0; i < height && !split; i++) {
			const kaVec3 &p0 = V(j, i).xyz;
			const kaVec3 &p1 = V(j + 1, i).xyz;
			const kaVec3 &p2 = V(j + 2, i).xyz;
			if (maxLength > 0.0f && ((p1 - p0).LengthSqr() > maxLengthSqr || (p2 - p1).LengthSqr() > maxLengthSqr)) {
				split = true;
			}
			// m is the curve's midpoint, so the test measures how far the control point stands off
			// the curve. For 0, 4, 0 it is 2; each split cuts it to a quarter, here 0.5.
			const kaVec3 m = (p0 + p1 * 2.0f + p2) * 0.25f;
			if ((p1 - m).LengthSqr() > maxHorizontalErrorSqr) {
				split = true;
			}
		}
		if (!split) {
			j += 2;
			continue;
		}
		if (width + 2 > MAX_SUBDIVIDED_SIZE) {
			capped = true;
			break;
		}
		// Room has to exist before width grows, or the new columns would run into the next row.
		if (width + 2 >= maxWidth) {
			ResizeExpanded(maxHeight, maxWidth + 4);
		}
		width += 2;
		for (int i = 0; i < height; i++) {
			prev.Clear();
			next.Clear();
			mid.Clear();
			LerpVert(V(j, i), V(j + 1, i), prev);
			LerpVert(V(j + 1, i), V(j + 2, i), next);
			LerpVert(prev, next, mid);
			// Opens a gap of two columns, right to left since each column is read from two places
			// lower. It must precede the writes below, because V(j + 2, i) is the old end point
			// and has to reach j + 4 first.
			for (int k = width - 1; k > j + 3; k--) {
				V(k, i) = V(k - 2, i);
			}
			// The halves share mid: 0, 4, 0 becomes 0, 2, 2, 2, 0, two spans of three. As j does
			// not advance, the left half is tested again next.
			V(j + 1, i) = prev;
			V(j + 2, i) = mid;
			V(j + 3, i) = next;
		}
	}

	// Vertical pass.
	for (int j = 0; j + 2 < height;) {
		bool split = false;
		// Runs over every column the horizontal pass produced. Rows do not affect the stride, so
		// making room here moves no vertex.
		for (int i = 0; i < width && !split; i++) {
			const kaVec3 &p0 = V(i, j).xyz;
			const kaVec3 &p1 = V(i, j + 1).xyz;
			const kaVec3 &p2 = V(i, j + 2).xyz;
			if (maxLength > 0.0f && ((p1 - p0).LengthSqr() > maxLengthSqr || (p2 - p1).LengthSqr() > maxLengthSqr)) {
				split = true;
			}
			const kaVec3 m = (p0 + p1 * 2.0f + p2) * 0.25f;
			if ((p1 - m).LengthSqr() > maxVerticalErrorSqr) {
				split = true;
			}
		}
		if (!split) {
			j += 2;
			continue;
		}
		if (height + 2 > MAX_SUBDIVIDED_SIZE) {
			capped = true;
			break;
		}
		if (height + 2 >= maxHeight) {
			ResizeExpanded(maxHeight + 4, maxWidth);
		}
		height += 2;
		for (int i = 0; i < width; i++) {
			prev.Clear();
			next.Clear();
			mid.Clear();
			LerpVert(V(i, j), V(i, j + 1), prev);
			LerpVert(V(i, j + 1), V(i, j + 2), next);
			LerpVert(prev, next, mid);
			for (int k = height - 1; k > j + 3; k--) {
				V(i, k) = V(i, k - 2);
			}
			V(i, j + 1) = prev;
			V(i, j + 2) = mid;
			V(i, j + 3) = next;
		}
	}

	if (capped) {
		kaLib::Warning("kaSurface_Patch::Subdivide: stopped at %d x %d vertices, the error limits are not met",
			width, height);
	}

	// The order matters: PutOnCurve relies on odd places being control points, a pattern that
	// removing columns or rows destroys, and removal needs the wide layout that Collapse ends.
	PutOnCurve();
	RemoveLinearColumnsRows();
	Collapse();

	if (genNormals) {
		NormalizeNormals();
	}
	GenerateIndexes();
}

// Needs the packed layout, as the flat case walks verts directly up to width * height.
void kaSurface_Patch::GenerateNormals() {
	if (width < 1 || height < 1) {
		return;
	}

	// A flat grid takes its plane's normal everywhere.
	const kaVec3 origin = V(0, 0).xyz;
	const kaVec3 e0 = V(width - 1, 0).xyz - origin;
	const kaVec3 e1 = V(width - 1, height - 1).xyz - origin;
	const kaVec3 e2 = V(0, height - 1).xyz - origin;
	// Closed or pinched grids can have coinciding corners, so other corner pairs are tried. All
	// three products point along column direction x row direction.
	kaVec3 norm = e0.Cross(e1);
	if (norm.LengthSqr() == 0.0f) {
		norm = e0.Cross(e2);
		if (norm.LengthSqr() == 0.0f) {
			norm = e1.Cross(e2);
		}
	}
	if (norm.Normalize() != 0.0f) {
		const float d = origin * norm;
		bool flat = true;
		for (int i = 0; i < width * height && flat; i++) {
			flat = std::fabs(verts[i].xyz * norm - d) <= 0.1f;
		}
		if (flat) {
			for (int i = 0; i < width * height; i++) {
				verts[i].normal = norm;
			}
			return;
		}
	}

	bool wrapWidth = true;
	// Grids whose first and last columns lie within one unit in every row are treated as closed,
	// so normals match across the seam. Rows get the same test.
	for (int j = 0; j < height && wrapWidth; j++) {
		wrapWidth = (V(0, j).xyz - V(width - 1, j).xyz).LengthSqr() <= 1.0f;
	}
	bool wrapHeight = true;
	for (int i = 0; i < width && wrapHeight; i++) {
		wrapHeight = (V(i, 0).xyz - V(i, height - 1).xyz).LengthSqr() <= 1.0f;
	}

	static const int neighbors[8][2] = { { 0, 1 }, { 1, 1 }, { 1, 0 }, { 1, -1 }, { 0, -1 }, { -1, -1 }, { -1, 0 }, { -1, 1 } };

	for (int i = 0; i < width; i++) {
		for (int j = 0; j < height; j++) {
			const kaVec3 base = V(i, j).xyz;
			kaVec3 around[8];
			bool good[8];
			for (int k = 0; k < 8; k++) {
				around[k].Zero();
				good[k] = false;
				// Looks up to three steps away so that a neighbour collapsed onto this vertex does
				// not lose the direction; leaving the grid ends the search.
				for (int dist = 1; dist <= 3; dist++) {
					int x = i + neighbors[k][0] * dist;
					int y = j + neighbors[k][1] * dist;
					if (wrapWidth) {
						// The last column repeats the first, so wrapping skips one: with width 9,
						// column -1 becomes 7 and column 9 becomes 1.
						if (x < 0) {
							x = x + width - 1;
						} else if (x >= width) {
							x = x + 1 - width;
						}
					}
					if (wrapHeight) {
						if (y < 0) {
							y = y + height - 1;
						} else if (y >= height) {
							y = y + 1 - height;
						}
					}
					if (x < 0 || x >= width || y < 0 || y >= height) {
						break;
					}
					kaVec3 temp = V(x, y).xyz - base;
					if (temp.Normalize() == 0.0f) {
						continue;
					}
					good[k] = true;
					around[k] = temp;
					break;
				}
			}

			kaVec3 sum(0.0f, 0.0f, 0.0f);
			for (int k = 0; k < 8; k++) {
				if (!good[k] || !good[(k + 1) & 7]) {
					continue;
				}
				// The neighbours are listed in a circle, so k and k + 1 bound one sector and & 7
				// joins the last to the first. The operand order gives the same side as the flat
				// case.
				kaVec3 normal = around[(k + 1) & 7].Cross(around[k]);
				if (normal.Normalize() == 0.0f) {
					continue;
				}
				sum += normal;
			}
			sum.Normalize();
			V(i, j).normal = sum;
		}
	}
}

void kaSurface_Patch::GenerateIndexes() {
	indexes.SetNum(0);
	if (width >= 2 && height >= 2) {
		indexes.SetNum((width - 1) * (height - 1) * 6);
		int index = 0;
		for (int i = 0; i < width - 1; i++) {
			for (int j = 0; j < height - 1; j++) {
				// Two triangles share the diagonal from a to a + width + 1: with width 3 and a = 1
				// they are 1, 5, 2 and 1, 4, 5. This winding agrees with the side GenerateNormals
				// picks, so change both together.
				const int a = j * width + i;
				indexes[index++] = a;
				indexes[index++] = a + width + 1;
				indexes[index++] = a + 1;
				indexes[index++] = a;
				indexes[index++] = a + width;
				indexes[index++] = a + width + 1;
			}
		}
	}
	GenerateEdgeIndexes();
}
