#pragma once

#include <cstdint>

// LightWave objects (".lwo"), both the LWO2 and the older LWOB layout. The reader keeps the
// file's layers, tags, surfaces with their texture blocks and shaders, clips and envelopes, then
// computes polygon normals, the polygons around each point, each polygon's surface, smoothed
// vertex normals and the vertex-map references of points and corners.

// Every linked record starts with next and prev so the list helpers can walk any of them.
struct st_lwNode {
	st_lwNode *next, *prev;
	void *data;
};

struct st_lwPlugin {
	st_lwPlugin *next, *prev;
	char *ord;
	char *name;
	int flags;
	void *data;
};

struct st_lwKey {
	st_lwKey *next, *prev;
	float value;
	float time;
	unsigned int shape; // ID_TCB, ID_HERM, ID_BEZI, ID_BEZ2, ID_LINE, ID_STEP
	float tension;
	float continuity;
	float bias;
	float param[4];
};

struct st_lwEnvelope {
	st_lwEnvelope *next, *prev;
	int index;
	int type;
	char *name;
	st_lwKey *key; // sorted by time
	int nkeys;
	int behavior[2]; // pre, post
	st_lwPlugin *cfilter;
	int ncfilters;
};

#define BEH_RESET 0
#define BEH_CONSTANT 1
#define BEH_REPEAT 2
#define BEH_OSCILLATE 3
#define BEH_OFFSET 4
#define BEH_LINEAR 5

struct st_lwEParam {
	float val;
	int eindex;
};

struct st_lwVParam {
	float val[3];
	int eindex;
};

struct st_lwClipStill {
	char *name;
};

struct st_lwClipSeq {
	char *prefix;
	char *suffix;
	int digits;
	int flags;
	int offset;
	int start;
	int end;
};

struct st_lwClipAnim {
	char *name;
	char *server;
	void *data;
};

struct st_lwClipXRef {
	char *string;
	int index;
	struct st_lwClip *clip;
};

struct st_lwClipCycle {
	char *name;
	int lo;
	int hi;
};

struct st_lwClip {
	st_lwClip *next, *prev;
	int index;
	unsigned int type; // ID_STIL, ID_ISEQ, ID_ANIM, ID_XREF, ID_STCC
	union {
		st_lwClipStill still;
		st_lwClipSeq seq;
		st_lwClipAnim anim;
		st_lwClipXRef xref;
		st_lwClipCycle cycle;
	} source;
	float start_time;
	float duration;
	float frame_rate;
	st_lwEParam contrast;
	st_lwEParam brightness;
	st_lwEParam saturation;
	st_lwEParam hue;
	st_lwEParam gamma;
	int negative;
	st_lwPlugin *ifilter;
	int nifilters;
	st_lwPlugin *pfilter;
	int npfilters;
};

struct st_lwTMap {
	st_lwVParam size;
	st_lwVParam center;
	st_lwVParam rotate;
	st_lwVParam falloff;
	int fall_type;
	char *ref_object;
	int coord_sys;
};

struct st_lwImageMap {
	int cindex;
	int projection;
	char *vmap_name;
	int axis;
	int wrapw_type;
	int wraph_type;
	st_lwEParam wrapw;
	st_lwEParam wraph;
	float aa_strength;
	int aas_flags;
	int pblend;
	st_lwEParam stck;
	st_lwEParam amplitude;
};

#define PROJ_PLANAR 0
#define PROJ_CYLINDRICAL 1
#define PROJ_SPHERICAL 2
#define PROJ_CUBIC 3
#define PROJ_FRONT 4

#define WRAP_NONE 0
#define WRAP_EDGE 1
#define WRAP_REPEAT 2
#define WRAP_MIRROR 3

struct st_lwProcedural {
	int axis;
	float value[3];
	char *name;
	void *data;
};

struct st_lwGradKey {
	st_lwGradKey *next, *prev;
	float value;
	float rgba[4];
};

struct st_lwGradient {
	char *paramname;
	char *itemname;
	float start;
	float end;
	int repeat;
	st_lwGradKey *key; // array of nkeys
	short *ikey;       // array of nikeys
	int nkeys;
	int nikeys;
};

struct st_lwTexture {
	st_lwTexture *next, *prev;
	char *ord;
	unsigned int type; // ID_IMAP, ID_PROC, ID_GRAD
	unsigned int chan;
	st_lwEParam opacity;
	short opac_type;
	short enabled;
	short negative;
	short axis;
	union {
		st_lwImageMap imap;
		st_lwProcedural proc;
		st_lwGradient grad;
	} param;
	st_lwTMap tmap;
};

struct st_lwTParam {
	float val;
	int eindex;
	st_lwTexture *tex; // sorted by ordinal
};

struct st_lwCParam {
	float rgb[3];
	int eindex;
	st_lwTexture *tex; // sorted by ordinal
};

struct st_lwGlow {
	short enabled;
	short type;
	st_lwEParam intensity;
	st_lwEParam size;
};

struct st_lwRMap {
	st_lwTParam val;
	int options;
	int cindex;
	float seam_angle;
};

struct st_lwLine {
	short enabled;
	unsigned short flags;
	st_lwEParam size;
};

struct st_lwSurface {
	st_lwSurface *next, *prev;
	char *name;
	char *srcname;
	st_lwCParam color;
	st_lwTParam luminosity;
	st_lwTParam diffuse;
	st_lwTParam specularity;
	st_lwTParam glossiness;
	st_lwRMap reflection;
	st_lwRMap transparency;
	st_lwTParam eta;
	st_lwTParam translucency;
	st_lwTParam bump;
	float smooth; // radians; 0 is faceted
	int sideflags; // 1 one-sided, 3 two-sided
	float alpha;
	int alpha_mode;
	st_lwEParam color_hilite;
	st_lwEParam color_filter;
	st_lwEParam add_trans;
	st_lwEParam dif_sharp;
	st_lwEParam glow;
	st_lwLine line;
	st_lwPlugin *shader; // sorted by ordinal
	int nshaders;
};

struct st_lwVMap {
	st_lwVMap *next, *prev;
	char *name;
	unsigned int type;
	int dim;
	int nverts;
	int perpoly;
	int *vindex; // point index per record, as read
	int *pindex; // polygon index per record (per-polygon maps only)
	float **val; // dim floats per record
	// filled by the conversion
	int offset;
};

struct st_lwVMapPt {
	st_lwVMap *vmap;
	int index; // record index inside vmap
};

struct st_lwPoint {
	float pos[3];
	int npols;  // polygons using this point, one entry per use
	int *pol;   // polygon indexes
	int nvmaps;
	st_lwVMapPt *vm;
};

struct st_lwPolVert {
	int index; // point index
	float norm[3];
	int nvmaps;
	st_lwVMapPt *vm;
};

struct st_lwPolygon {
	st_lwSurface *surf;
	int part;      // part tag index
	int smoothgrp; // smoothing group
	int flags;     // upper 6 bits of the vertex-count word
	unsigned int type;
	float norm[3];
	int nverts;
	st_lwPolVert *v; // points into the corner array owned by the list's first polygon
	int surfIndex;   // surface tag index (filled from PTAG or LWOB's surface number)
};

struct st_lwPointList {
	int count;
	int offset; // index of the first point of the latest PNTS chunk
	st_lwPoint *pt;
	int capacity; // allocated records; grows geometrically so many small chunks stay linear
};

struct st_lwPolygonList {
	int count;
	int offset;
	int vcount; // total corners
	int voffset;
	st_lwPolygon *pol;
	int capacity;  // allocated polygons
	int vcapacity; // allocated corners
};

struct st_lwLayer {
	st_lwLayer *next, *prev;
	char *name;
	int index;
	int parent;
	int flags;
	float pivot[3];
	float bbox[6];
	st_lwPointList point;
	st_lwPolygonList polygon;
	int nvmaps;
	st_lwVMap *vmap;
};

struct st_lwTagList {
	int count;
	int offset;
	char **tag;
	int capacity;
};

struct st_lwObject {
	st_lwLayer *layer;
	st_lwEnvelope *env;
	st_lwClip *clip;
	st_lwSurface *surf;
	st_lwTagList taglist;
	int nlayers;
	int nenvs;
	int nclips;
	int nsurfs;
	int64_t timeStamp;
	// Tails of the clip and envelope lists while an LWOB surface appends to them.
	st_lwClip *clipTail;
	st_lwEnvelope *envTail;
};

#define LWID_(a, b, c, d) ((static_cast<unsigned int>(a) << 24) | (static_cast<unsigned int>(b) << 16) | (static_cast<unsigned int>(c) << 8) | static_cast<unsigned int>(d))

#define ID_FORM LWID_('F', 'O', 'R', 'M')
#define ID_LWO2 LWID_('L', 'W', 'O', '2')
#define ID_LWOB LWID_('L', 'W', 'O', 'B')

#define ID_LAYR LWID_('L', 'A', 'Y', 'R')
#define ID_TAGS LWID_('T', 'A', 'G', 'S')
#define ID_PNTS LWID_('P', 'N', 'T', 'S')
#define ID_BBOX LWID_('B', 'B', 'O', 'X')
#define ID_VMAP LWID_('V', 'M', 'A', 'P')
#define ID_VMAD LWID_('V', 'M', 'A', 'D')
#define ID_POLS LWID_('P', 'O', 'L', 'S')
#define ID_PTAG LWID_('P', 'T', 'A', 'G')
#define ID_ENVL LWID_('E', 'N', 'V', 'L')
#define ID_CLIP LWID_('C', 'L', 'I', 'P')
#define ID_SURF LWID_('S', 'U', 'R', 'F')
#define ID_SRFS LWID_('S', 'R', 'F', 'S')

#define ID_FACE LWID_('F', 'A', 'C', 'E')
#define ID_PART LWID_('P', 'A', 'R', 'T')
#define ID_SMGP LWID_('S', 'M', 'G', 'P')

#define ID_TXUV LWID_('T', 'X', 'U', 'V')
#define ID_RGB LWID_('R', 'G', 'B', ' ')
#define ID_RGBA LWID_('R', 'G', 'B', 'A')
#define ID_WGHT LWID_('W', 'G', 'H', 'T')

#define ID_TYPE LWID_('T', 'Y', 'P', 'E')
#define ID_PRE LWID_('P', 'R', 'E', ' ')
#define ID_POST LWID_('P', 'O', 'S', 'T')
#define ID_KEY LWID_('K', 'E', 'Y', ' ')
#define ID_SPAN LWID_('S', 'P', 'A', 'N')
#define ID_TCB LWID_('T', 'C', 'B', ' ')
#define ID_HERM LWID_('H', 'E', 'R', 'M')
#define ID_BEZI LWID_('B', 'E', 'Z', 'I')
#define ID_BEZ2 LWID_('B', 'E', 'Z', '2')
#define ID_LINE LWID_('L', 'I', 'N', 'E')
#define ID_STEP LWID_('S', 'T', 'E', 'P')
#define ID_CHAN LWID_('C', 'H', 'A', 'N')
#define ID_NAME LWID_('N', 'A', 'M', 'E')

#define ID_STIL LWID_('S', 'T', 'I', 'L')
#define ID_ISEQ LWID_('I', 'S', 'E', 'Q')
#define ID_ANIM LWID_('A', 'N', 'I', 'M')
#define ID_XREF LWID_('X', 'R', 'E', 'F')
#define ID_STCC LWID_('S', 'T', 'C', 'C')
#define ID_TIME LWID_('T', 'I', 'M', 'E')
#define ID_CONT LWID_('C', 'O', 'N', 'T')
#define ID_BRIT LWID_('B', 'R', 'I', 'T')
#define ID_SATR LWID_('S', 'A', 'T', 'R')
#define ID_HUE LWID_('H', 'U', 'E', ' ')
#define ID_GAMM LWID_('G', 'A', 'M', 'M')
#define ID_NEGA LWID_('N', 'E', 'G', 'A')
#define ID_IFLT LWID_('I', 'F', 'L', 'T')
#define ID_PFLT LWID_('P', 'F', 'L', 'T')

#define ID_COLR LWID_('C', 'O', 'L', 'R')
#define ID_LUMI LWID_('L', 'U', 'M', 'I')
#define ID_DIFF LWID_('D', 'I', 'F', 'F')
#define ID_SPEC LWID_('S', 'P', 'E', 'C')
#define ID_GLOS LWID_('G', 'L', 'O', 'S')
#define ID_REFL LWID_('R', 'E', 'F', 'L')
#define ID_RFOP LWID_('R', 'F', 'O', 'P')
#define ID_RIMG LWID_('R', 'I', 'M', 'G')
#define ID_RSAN LWID_('R', 'S', 'A', 'N')
#define ID_TRAN LWID_('T', 'R', 'A', 'N')
#define ID_TROP LWID_('T', 'R', 'O', 'P')
#define ID_TIMG LWID_('T', 'I', 'M', 'G')
#define ID_RIND LWID_('R', 'I', 'N', 'D')
#define ID_TRNL LWID_('T', 'R', 'N', 'L')
#define ID_BUMP LWID_('B', 'U', 'M', 'P')
#define ID_SMAN LWID_('S', 'M', 'A', 'N')
#define ID_SIDE LWID_('S', 'I', 'D', 'E')
#define ID_CLRH LWID_('C', 'L', 'R', 'H')
#define ID_CLRF LWID_('C', 'L', 'R', 'F')
#define ID_ADTR LWID_('A', 'D', 'T', 'R')
#define ID_SHRP LWID_('S', 'H', 'R', 'P')
#define ID_GVAL LWID_('G', 'V', 'A', 'L')
#define ID_ALPH LWID_('A', 'L', 'P', 'H')
#define ID_AVAL LWID_('A', 'V', 'A', 'L')
#define ID_BLOK LWID_('B', 'L', 'O', 'K')

#define ID_IMAP LWID_('I', 'M', 'A', 'P')
#define ID_PROC LWID_('P', 'R', 'O', 'C')
#define ID_GRAD LWID_('G', 'R', 'A', 'D')
#define ID_SHDR LWID_('S', 'H', 'D', 'R')
#define ID_OPAC LWID_('O', 'P', 'A', 'C')
#define ID_ENAB LWID_('E', 'N', 'A', 'B')
#define ID_AXIS LWID_('A', 'X', 'I', 'S')
#define ID_TMAP LWID_('T', 'M', 'A', 'P')
#define ID_CNTR LWID_('C', 'N', 'T', 'R')
#define ID_SIZE LWID_('S', 'I', 'Z', 'E')
#define ID_ROTA LWID_('R', 'O', 'T', 'A')
#define ID_OREF LWID_('O', 'R', 'E', 'F')
#define ID_FALL LWID_('F', 'A', 'L', 'L')
#define ID_CSYS LWID_('C', 'S', 'Y', 'S')
#define ID_PROJ LWID_('P', 'R', 'O', 'J')
#define ID_IMAG LWID_('I', 'M', 'A', 'G')
#define ID_WRAP LWID_('W', 'R', 'A', 'P')
#define ID_WRPW LWID_('W', 'R', 'P', 'W')
#define ID_WRPH LWID_('W', 'R', 'P', 'H')
#define ID_AAST LWID_('A', 'A', 'S', 'T')
#define ID_PIXB LWID_('P', 'I', 'X', 'B')
#define ID_STCK LWID_('S', 'T', 'C', 'K')
#define ID_TAMP LWID_('T', 'A', 'M', 'P')
#define ID_VALU LWID_('V', 'A', 'L', 'U')
#define ID_FUNC LWID_('F', 'U', 'N', 'C')
#define ID_PNAM LWID_('P', 'N', 'A', 'M')
#define ID_INAM LWID_('I', 'N', 'A', 'M')
#define ID_GRST LWID_('G', 'R', 'S', 'T')
#define ID_GREN LWID_('G', 'R', 'E', 'N')
#define ID_GRPT LWID_('G', 'R', 'P', 'T')
#define ID_FKEY LWID_('F', 'K', 'E', 'Y')
#define ID_IKEY LWID_('I', 'K', 'E', 'Y')

// LWOB surface sub-chunks
#define ID_FLAG LWID_('F', 'L', 'A', 'G')
#define ID_VLUM LWID_('V', 'L', 'U', 'M')
#define ID_VDIF LWID_('V', 'D', 'I', 'F')
#define ID_VSPC LWID_('V', 'S', 'P', 'C')
#define ID_RFLT LWID_('R', 'F', 'L', 'T')
#define ID_CTEX LWID_('C', 'T', 'E', 'X')
#define ID_DTEX LWID_('D', 'T', 'E', 'X')
#define ID_STEX LWID_('S', 'T', 'E', 'X')
#define ID_RTEX LWID_('R', 'T', 'E', 'X')
#define ID_TTEX LWID_('T', 'T', 'E', 'X')
#define ID_LTEX LWID_('L', 'T', 'E', 'X')
#define ID_BTEX LWID_('B', 'T', 'E', 'X')
#define ID_TFLG LWID_('T', 'F', 'L', 'G')
#define ID_TSIZ LWID_('T', 'S', 'I', 'Z')
#define ID_TCTR LWID_('T', 'C', 'T', 'R')
#define ID_TFAL LWID_('T', 'F', 'A', 'L')
#define ID_TVEL LWID_('T', 'V', 'E', 'L')
#define ID_TCLR LWID_('T', 'C', 'L', 'R')
#define ID_TVAL LWID_('T', 'V', 'A', 'L')
#define ID_TFP0 LWID_('T', 'F', 'P', '0')
#define ID_TFP1 LWID_('T', 'F', 'P', '1')
#define ID_TAAS LWID_('T', 'A', 'A', 'S')
#define ID_TREF LWID_('T', 'R', 'E', 'F')
#define ID_TOPC LWID_('T', 'O', 'P', 'C')
#define ID_SDAT LWID_('S', 'D', 'A', 'T')

#define FLEN_ERROR (-9999)

class kaFile;

// Read state shared by every byte reader: bytes consumed since the last set, or FLEN_ERROR.
void set_flen(int i);
int get_flen();

void *getbytes(kaFile *fp, int size);
void skipbytes(kaFile *fp, int n);
int getI1(kaFile *fp);
short getI2(kaFile *fp);
int getI4(kaFile *fp);
unsigned char getU1(kaFile *fp);
unsigned short getU2(kaFile *fp);
unsigned int getU4(kaFile *fp);
int getVX(kaFile *fp);
float getF4(kaFile *fp);
char *getS0(kaFile *fp);

// Memory readers advance *bp; they never read at or past end (the chunk's end).
int sgetI1(unsigned char **bp);
short sgetI2(unsigned char **bp);
int sgetI4(unsigned char **bp);
unsigned char sgetU1(unsigned char **bp);
unsigned short sgetU2(unsigned char **bp);
unsigned int sgetU4(unsigned char **bp);
int sgetVX(unsigned char **bp);
float sgetF4(unsigned char **bp);
char *sgetS0(unsigned char **bp);
// The end the memory readers stop at; null lifts the bound.
void set_sbuf_end(unsigned char *end);

// Null when the file is missing or not a readable LightWave object. failId and failPos may be
// null; a missing file stores nothing, a wrong header stores failPos 12.
st_lwObject *lwGetObject(const char *filename, unsigned int *failID, int *failpos);
st_lwObject *lwGetObject5(const char *filename, unsigned int *failID, int *failpos);
// Null is ignored.
void lwFreeObject(st_lwObject *object);

void lwFree(void *ptr);
void lwFreeLayer(st_lwLayer *layer);
void lwFreePoints(st_lwPointList *point);
void lwFreePolygons(st_lwPolygonList *plist);
void lwFreeVMap(st_lwVMap *vmap);
void lwFreeEnvelope(st_lwEnvelope *env);
void lwFreeClip(st_lwClip *clip);
void lwFreeSurface(st_lwSurface *surf);
void lwFreeTexture(st_lwTexture *t);
void lwFreePlugin(st_lwPlugin *p);
void lwFreeTags(st_lwTagList *tlist);

void lwListFree(void *list, void (*freeNode)(void *));
void lwListAdd(void **list, void *node);
void lwListInsert(void **vlist, void *vitem, int (*compare)(void *, void *));

st_lwClip *lwFindClip(st_lwClip *list, int index);
st_lwEnvelope *lwFindEnvelope(st_lwEnvelope *list, int index);
float evalEnvelope(st_lwEnvelope *env, float time);

// Chunk readers
int lwGetPoints(kaFile *fp, int cksize, st_lwPointList *point);
int lwGetPolygons(kaFile *fp, int cksize, st_lwPolygonList *plist, int ptoffset);
int lwGetPolygons5(kaFile *fp, int cksize, st_lwPolygonList *plist, int ptoffset);
int lwAllocPolygons(st_lwPolygonList *plist, int npols, int nverts);
int lwGetTags(kaFile *fp, int cksize, st_lwTagList *tlist);
int lwGetPolygonTags(kaFile *fp, int cksize, st_lwTagList *tlist, st_lwPolygonList *plist);
st_lwVMap *lwGetVMap(kaFile *fp, int cksize, int ptoffset, int poloffset, int perpoly);
st_lwSurface *lwGetSurface(kaFile *fp, int cksize);
st_lwSurface *lwGetSurface5(kaFile *fp, int cksize, st_lwObject *obj);
st_lwSurface *lwDefaultSurface();
st_lwTexture *lwGetTexture(kaFile *fp, int bloksz, unsigned int type);
int lwGetTHeader(kaFile *fp, int hsz, st_lwTexture *tex);
int lwGetTMap(kaFile *fp, int tmapsz, st_lwTMap *tmap);
int lwGetImageMap(kaFile *fp, int rsz, st_lwTexture *tex);
int lwGetProcedural(kaFile *fp, int rsz, st_lwTexture *tex);
int lwGetGradient(kaFile *fp, int rsz, st_lwTexture *tex);
st_lwPlugin *lwGetShader(kaFile *fp, int bloksz);
st_lwClip *lwGetClip(kaFile *fp, int cksize);
st_lwEnvelope *lwGetEnvelope(kaFile *fp, int cksize);
st_lwTexture *get_texture(char *s);
int add_clip(char *s, st_lwClip **clist, int *nclips);

// Finishing steps; each int returns 1 on success.
int lwIndicesInRange(st_lwObject *obj); // checks one layer at a time through lwLayerIndicesInRange
int lwLayerIndicesInRange(st_lwLayer *layer);
void lwGetBoundingBox(st_lwPointList *point, float bbox[]);
void lwGetPolyNormals(st_lwPointList *point, st_lwPolygonList *polygon);
int lwGetPointPolygons(st_lwPointList *point, st_lwPolygonList *polygon);
int lwResolvePolySurfaces(st_lwPolygonList *polygon, st_lwTagList *tlist, st_lwSurface **surf, int *nsurfs);
// Returns the number of points whose valence was too high to smooth (their corners stay faceted).
int lwGetVertNormals(st_lwPointList *point, st_lwPolygonList *polygon);
int lwGetPointVMaps(st_lwPointList *point, st_lwVMap *vmap);
int lwGetPolyVMaps(st_lwPolygonList *polygon, st_lwVMap *vmap);

float dot(const float a[], const float b[]);
void cross(const float a[], const float b[], float c[]);
void normalize(float v[]);

// A point shared by more polygons than this keeps each corner's polygon normal.
constexpr int LW_MAX_SMOOTHING_VALENCE = 4096;
