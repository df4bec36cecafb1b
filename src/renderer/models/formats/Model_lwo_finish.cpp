/*
 * Derives what the conversions need from a layer that has been read: bounding box, polygon and
 * corner normals, the polygons around each point, a surface for polygons, and vertex-map
 * references. lwoFinishLayer runs the steps in a fixed order, starting with an index check on
 * which the rest depend. Lists of varying length are built in two passes, one that counts and one
 * that fills. State shared between layers carries the surface lookup, the surface for untagged
 * polygons and a count of points too crowded to smooth.
 */
#include "renderer/models/formats/Model_lwo.h"

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/memory/Heap.h"
#include "renderer/models/formats/Model_lwo_finish.h"
#include "renderer/models/formats/Model_lwo_local.h"

// What the conversions need beyond the file: normals, the polygons around each point, resolved
// surfaces and the vertex-map references of points and corners.

float dot(const float a[], const float b[]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The output must not be one of the inputs, because its components are written while the inputs
// are still being read.
void cross(const float a[], const float b[], float c[]) {
	c[0] = a[1] * b[2] - a[2] * b[1];
	c[1] = a[2] * b[0] - a[0] * b[2];
	c[2] = a[0] * b[1] - a[1] * b[0];
}

// A zero vector stays zero instead of being divided by 0, so degenerate polygons keep a zero
// normal.
void normalize(float v[]) {
	const float r = std::sqrt(dot(v, v));
	if (r > 0.0f) {
		v[0] /= r;
		v[1] /= r;
		v[2] /= r;
	}
}

// Returns 1 only if the point indices of polygons and maps, and the polygon indices of per-polygon
// maps, are in range. The later steps index arrays with them and do not check again.
int lwLayerIndicesInRange(st_lwLayer *layer) {
	const st_lwPointList &point = layer->point;
	const st_lwPolygonList &polygon = layer->polygon;
	for (int i = 0; i < polygon.count; i++) {
		const st_lwPolygon &pol = polygon.pol[i];
		for (int j = 0; j < pol.nverts; j++) {
			if (pol.v[j].index < 0 || pol.v[j].index >= point.count) {
				return 0;
			}
		}
	}
	for (const st_lwVMap *vm = layer->vmap; vm != nullptr; vm = vm->next) {
		for (int i = 0; i < vm->nverts; i++) {
			if (vm->vindex[i] < 0 || vm->vindex[i] >= point.count) {
				return 0;
			}
			if (vm->perpoly && (vm->pindex[i] < 0 || vm->pindex[i] >= polygon.count)) {
				return 0;
			}
		}
	}
	return 1;
}

int lwIndicesInRange(st_lwObject *obj) {
	for (st_lwLayer *l = obj->layer; l != nullptr; l = l->next) {
		if (!lwLayerIndicesInRange(l)) {
			return 0;
		}
	}
	return 1;
}

// A box with any component other than 0 counts as already given and is kept. Otherwise the minimum
// goes into the first three entries and the maximum into the last three; a layer without points
// leaves the box untouched.
void lwGetBoundingBox(st_lwPointList *point, float bbox[]) {
	if (point->count == 0) {
		return;
	}
	for (int i = 0; i < 6; i++) {
		if (bbox[i] != 0.0f) {
			return;
		}
	}
	// The limits start inverted so that the first point replaces both of them on each axis.
	bbox[0] = bbox[1] = bbox[2] = 1e20f;
	bbox[3] = bbox[4] = bbox[5] = -1e20f;
	for (int i = 0; i < point->count; i++) {
		for (int j = 0; j < 3; j++) {
			const float p = point->pt[i].pos[j];
			if (bbox[j] > p) {
				bbox[j] = p;
			}
			if (bbox[j + 3] < p) {
				bbox[j + 3] = p;
			}
		}
	}
}

// Uses the edges from the first corner to the second and to the last, so corners between those do
// not affect the result. Corners (0,0,0), (1,0,0) and (0,1,0) give (0, 0, 1). Polygons with fewer
// than three corners are passed over.
void lwGetPolyNormals(st_lwPointList *point, st_lwPolygonList *polygon) {
	for (int i = 0; i < polygon->count; i++) {
		st_lwPolygon &pol = polygon->pol[i];
		if (pol.nverts < 3) {
			continue;
		}
		const float *p1 = point->pt[pol.v[0].index].pos;
		const float *p2 = point->pt[pol.v[1].index].pos;
		const float *pn = point->pt[pol.v[pol.nverts - 1].index].pos;
		float v1[3], v2[3];
		for (int j = 0; j < 3; j++) {
			v1[j] = p2[j] - p1[j];
			v2[j] = pn[j] - p1[j];
		}
		cross(v1, v2, pol.norm);
		normalize(pol.norm);
	}
}

// Counts the uses of each point, allocates its list, then fills it with polygon numbers. The
// counts are added to npols, so it must be 0 on entry. A polygon that names a point twice appears
// twice in that point's list.
int lwGetPointPolygons(st_lwPointList *point, st_lwPolygonList *polygon) {
	for (int i = 0; i < polygon->count; i++) {
		const st_lwPolygon &pol = polygon->pol[i];
		for (int j = 0; j < pol.nverts; j++) {
			point->pt[pol.v[j].index].npols++;
		}
	}
	for (int i = 0; i < point->count; i++) {
		st_lwPoint &pt = point->pt[i];
		if (pt.npols == 0) {
			continue;
		}
		pt.pol = static_cast<int *>(lwoAlloc(static_cast<size_t>(pt.npols) * sizeof(int)));
		if (pt.pol == nullptr) {
			return 0;
		}
		// The count has served its purpose as a size; from here it is the write position and ends
		// at the same number.
		pt.npols = 0;
	}
	for (int i = 0; i < polygon->count; i++) {
		const st_lwPolygon &pol = polygon->pol[i];
		for (int j = 0; j < pol.nverts; j++) {
			st_lwPoint &pt = point->pt[pol.v[j].index];
			pt.pol[pt.npols++] = i;
		}
	}
	return 1;
}

// Always returns an allocated string, empty for a null name. The cleared block has one byte more
// than the name, which supplies the terminator.
static char *lwoCopyName(const char *name) {
	const size_t len = name != nullptr ? std::strlen(name) : 0;
	char *s = static_cast<char *>(Mem_ClearedAlloc(len + 1));
	if (len > 0) {
		std::memcpy(s, name, len);
	}
	return s;
}

// Surface lookup shared by every layer of one object, so many layers cost no more than one.
struct lwoSurfaceResolver_t {
	bool built = false;
	std::unordered_map<std::string, st_lwSurface *> byName;
	// Remembering the end of the surface list lets new surfaces be appended without walking it
	// again.
	st_lwSurface *tail = nullptr;
};

static int lwoResolveSurfaces(st_lwPolygonList *polygon, st_lwTagList *tlist, st_lwSurface **surf, int *nsurfs,
                              lwoSurfaceResolver_t &r) {
	// Nothing can be matched without tags, so the polygons are left for lwoGiveUntaggedSurface,
	// which acts on exactly this case.
	if (tlist->count == 0) {
		return 1;
	}
	if (!r.built) {
		// The first surface of a name wins, as a scan from the list's start would find it.
		for (st_lwSurface *s = *surf; s != nullptr; s = s->next) {
			r.byName.emplace(s->name != nullptr ? s->name : "", s);
			r.tail = s;
		}
		r.built = true;
	}
	// Each layer matches its tags against the surfaces there were before it: a surface made here
	// for an unmatched tag serves that tag only, and is found by name from the next layer on.
	std::unordered_map<int, st_lwSurface *> tagSurf;
	std::vector<st_lwSurface *> made;
	for (int i = 0; i < polygon->count; i++) {
		st_lwPolygon &pol = polygon->pol[i];
		const int index = pol.surfIndex;
		if (index < 0 || index >= tlist->count) {
			return 0;
		}
		// The entry starts as null and is held by reference, so the assignment below fills the
		// table. Each tag is looked up by name at most once per layer, however many polygons use
		// it.
		st_lwSurface *&s = tagSurf[index];
		if (s == nullptr) {
			const char *tag = tlist->tag[index] != nullptr ? tlist->tag[index] : "";
			const auto found = r.byName.find(tag);
			if (found != r.byName.end()) {
				s = found->second;
			} else {
				s = lwDefaultSurface();
				s->name = lwoCopyName(tag);
				if (r.tail == nullptr) {
					*surf = s;
				} else {
					r.tail->next = s;
					s->prev = r.tail;
				}
				r.tail = s;
				made.push_back(s);
				(*nsurfs)++;
			}
		}
		pol.surf = s;
	}
	// Names are registered only after the whole layer is done. If tags 0 and 1 carry the same
	// unmatched name, each gets a surface in this layer, and the next layer finds the first of the
	// two because emplace keeps an existing entry.
	for (st_lwSurface *s : made) {
		r.byName.emplace(s->name, s);
	}
	return 1;
}

// Uses a resolver for this call alone, so the name table is rebuilt from the surface list on each
// call.
int lwResolvePolySurfaces(st_lwPolygonList *polygon, st_lwTagList *tlist, st_lwSurface **surf, int *nsurfs) {
	lwoSurfaceResolver_t r;
	return lwoResolveSurfaces(polygon, tlist, surf, nsurfs, r);
}

// An object without tags has polygons with no surface: they share one default surface with an
// empty name, so the vertex normals and the conversion have a material to work with.
static void lwoGiveUntaggedSurface(st_lwObject *obj, st_lwPolygonList *polygon, st_lwSurface **shared) {
	if (obj->taglist.count != 0 || polygon->count == 0) {
		return;
	}
	// The surface is created for the first layer that needs it and then reused, so nsurfs rises by
	// one at most for a given shared pointer.
	if (*shared == nullptr) {
		st_lwSurface *s = lwDefaultSurface();
		s->name = lwoCopyName("");
		st_lwSurface *tail = obj->surf;
		while (tail != nullptr && tail->next != nullptr) {
			tail = tail->next;
		}
		if (tail == nullptr) {
			obj->surf = s;
		} else {
			tail->next = s;
			s->prev = tail;
		}
		obj->nsurfs++;
		*shared = s;
	}
	for (int i = 0; i < polygon->count; i++) {
		polygon->pol[i].surf = *shared;
	}
}

// Needs polygon normals, the polygon list of each point, and the surfaces to be in place. A corner
// starts with its polygon's normal and adds those of neighbours in the same smoothing group within
// the surface's angle. Returns how many points had too many polygons to be smoothed.
int lwGetVertNormals(st_lwPointList *point, st_lwPolygonList *polygon) {
	int highValence = 0;
	std::vector<char> counted;
	for (int j = 0; j < polygon->count; j++) {
		st_lwPolygon &pol = polygon->pol[j];
		for (int n = 0; n < pol.nverts; n++) {
			st_lwPolVert &corner = pol.v[n];
			corner.norm[0] = pol.norm[0];
			corner.norm[1] = pol.norm[1];
			corner.norm[2] = pol.norm[2];
			if (pol.surf == nullptr || pol.surf->smooth <= 0.0f) {
				continue;
			}
			const st_lwPoint &pt = point->pt[corner.index];
			if (pt.npols > LW_MAX_SMOOTHING_VALENCE) {
				// Beyond any real model; smoothing it would cost valence squared.
				if (counted.empty()) {
					counted.assign(static_cast<size_t>(point->count), 0);
				}
				// Several corners can name the same crowded point; the flag makes it count once.
				// Its corners keep the flat polygon normal.
				if (!counted[static_cast<size_t>(corner.index)]) {
					counted[static_cast<size_t>(corner.index)] = 1;
					highValence++;
				}
				continue;
			}
			for (int g = 0; g < pt.npols; g++) {
				const int h = pt.pol[g];
				if (h == j) {
					continue;
				}
				const st_lwPolygon &other = polygon->pol[h];
				if (pol.smoothgrp != other.smoothgrp) {
					continue;
				}
				const float d = dot(pol.norm, other.norm);
				float a;
				// Rounding can push the dot product of unit vectors slightly past 1 or -1, where
				// acos returns NaN, so the ends are handled apart.
				if (d <= -1.0f) {
					a = 3.14159265358979323846f;
				} else if (d >= 1.0f) {
					a = 0.0f;
				} else {
					a = std::acos(d);
				}
				// The limit comes from this polygon's own surface and is in radians. With a limit
				// of 1.5, faces at a right angle (about 1.571) stay hard.
				if (a > pol.surf->smooth) {
					continue;
				}
				corner.norm[0] += other.norm[0];
				corner.norm[1] += other.norm[1];
				corner.norm[2] += other.norm[2];
			}
			normalize(corner.norm);
		}
	}
	return highValence;
}

// Gives each point a list of map and record pairs for the maps that are not per polygon. The list
// follows map order, which decides the winner when LWO_ApplyVMaps meets two maps of one type. The
// counts must be 0 on entry.
int lwGetPointVMaps(st_lwPointList *point, st_lwVMap *vmap) {
	for (st_lwVMap *vm = vmap; vm != nullptr; vm = vm->next) {
		if (vm->perpoly) {
			continue;
		}
		for (int i = 0; i < vm->nverts; i++) {
			point->pt[vm->vindex[i]].nvmaps++;
		}
	}
	for (int i = 0; i < point->count; i++) {
		st_lwPoint &pt = point->pt[i];
		if (pt.nvmaps == 0) {
			continue;
		}
		pt.vm = static_cast<st_lwVMapPt *>(lwoAlloc(static_cast<size_t>(pt.nvmaps) * sizeof(st_lwVMapPt)));
		if (pt.vm == nullptr) {
			return 0;
		}
		pt.nvmaps = 0;
	}
	for (st_lwVMap *vm = vmap; vm != nullptr; vm = vm->next) {
		if (vm->perpoly) {
			continue;
		}
		for (int i = 0; i < vm->nverts; i++) {
			st_lwPoint &pt = point->pt[vm->vindex[i]];
			pt.vm[pt.nvmaps].vmap = vm;
			pt.vm[pt.nvmaps].index = i;
			pt.nvmaps++;
		}
	}
	return 1;
}

// The corner of a polygon that a per-polygon record names, or -1 when its point is no corner.
static int lwoRecordCorner(const st_lwPolygon &pol, int pointIndex) {
	for (int k = 0; k < pol.nverts; k++) {
		if (pol.v[k].index == pointIndex) {
			return k;
		}
	}
	return -1;
}

// Does for polygon corners what lwGetPointVMaps does for points, using only per-polygon maps. A
// record whose point is not a corner of its polygon is ignored.
int lwGetPolyVMaps(st_lwPolygonList *polygon, st_lwVMap *vmap) {
	for (st_lwVMap *vm = vmap; vm != nullptr; vm = vm->next) {
		if (!vm->perpoly) {
			continue;
		}
		for (int i = 0; i < vm->nverts; i++) {
			st_lwPolygon &pol = polygon->pol[vm->pindex[i]];
			const int k = lwoRecordCorner(pol, vm->vindex[i]);
			if (k >= 0) {
				pol.v[k].nvmaps++;
			}
		}
	}
	for (int i = 0; i < polygon->count; i++) {
		st_lwPolygon &pol = polygon->pol[i];
		for (int k = 0; k < pol.nverts; k++) {
			st_lwPolVert &pv = pol.v[k];
			if (pv.nvmaps == 0) {
				continue;
			}
			pv.vm = static_cast<st_lwVMapPt *>(lwoAlloc(static_cast<size_t>(pv.nvmaps) * sizeof(st_lwVMapPt)));
			if (pv.vm == nullptr) {
				return 0;
			}
			pv.nvmaps = 0;
		}
	}
	for (st_lwVMap *vm = vmap; vm != nullptr; vm = vm->next) {
		if (!vm->perpoly) {
			continue;
		}
		for (int i = 0; i < vm->nverts; i++) {
			st_lwPolygon &pol = polygon->pol[vm->pindex[i]];
			// Repeats the lookup of the counting pass, so exactly the counted records are stored
			// and each list fits its allocation.
			const int k = lwoRecordCorner(pol, vm->vindex[i]);
			if (k >= 0) {
				st_lwPolVert &pv = pol.v[k];
				pv.vm[pv.nvmaps].vmap = vm;
				pv.vm[pv.nvmaps].index = i;
				pv.nvmaps++;
			}
		}
	}
	return 1;
}

// The resolver lives as long as the state, so the name table is built once and then shared by the
// layers finished with it.
lwoFinishState_t::lwoFinishState_t() : resolver(new lwoSurfaceResolver_t) {}
lwoFinishState_t::~lwoFinishState_t() { delete resolver; }

// The finishing steps of one layer, in order. LWOB has no vertex maps.
bool lwoFinishLayer(st_lwObject *obj, st_lwLayer *layer, bool lwo2, lwoFinishState_t &state) {
	// Must come first: the steps below use the stored point and polygon numbers as array indices.
	if (!lwLayerIndicesInRange(layer)) {
		return false;
	}
	lwGetBoundingBox(&layer->point, layer->bbox);
	lwGetPolyNormals(&layer->point, &layer->polygon);
	if (!lwGetPointPolygons(&layer->point, &layer->polygon)) {
		return false;
	}
	if (!lwoResolveSurfaces(&layer->polygon, &obj->taglist, &obj->surf, &obj->nsurfs, *state.resolver)) {
		return false;
	}
	// Has to run before the vertex normals, since polygons without a surface have no smoothing
	// angle and would stay flat.
	lwoGiveUntaggedSurface(obj, &layer->polygon, &state.emptyTagSurface);
	state.highValence += lwGetVertNormals(&layer->point, &layer->polygon);
	if (!lwo2) {
		return true;
	}
	if (!lwGetPointVMaps(&layer->point, layer->vmap)) {
		return false;
	}
	return lwGetPolyVMaps(&layer->polygon, layer->vmap) != 0;
}
