/*
 * A stand-in for an injected RenderDoc library, for the tests of the capture hook. It is linked
 * with the soname librenderdoc.so, so a lookup that only finds already loaded libraries finds it
 * once it is preloaded or opened by path. Every call into it is appended, one line each, to the
 * file named by VELMOR_FAKE_RENDERDOC_LOG. Other variables shape it, read when the interface is
 * asked for:
 *   VELMOR_FAKE_RENDERDOC_ANSWER   "refuse": answer 0; "null": answer 1 without a table
 *   VELMOR_FAKE_RENDERDOC_MISSING  interface functions left out of the table, separated by commas
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <renderdoc_app.h>

static RENDERDOC_API_1_6_0 table;
static char captureTemplate[4096] = "/fake-renderdoc/own/template";

static void Record(const char *fmt, ...) {
	const char *path = getenv("VELMOR_FAKE_RENDERDOC_LOG");
	if (path == NULL || path[0] == '\0') {
		return;
	}
	FILE *f = fopen(path, "a");
	if (f == NULL) {
		return;
	}
	va_list args;
	va_start(args, fmt);
	vfprintf(f, fmt, args);
	va_end(args);
	fputc('\n', f);
	fclose(f);
}

static int Missing(const char *name) {
	const char *list = getenv("VELMOR_FAKE_RENDERDOC_MISSING");
	if (list == NULL) {
		return 0;
	}
	const size_t length = strlen(name);
	for (const char *at = list; (at = strstr(at, name)) != NULL; at += length) {
		const int starts = at == list || at[-1] == ',';
		const int ends = at[length] == '\0' || at[length] == ',';
		if (starts && ends) {
			return 1;
		}
	}
	return 0;
}

static void RENDERDOC_CC GetAPIVersion(int *major, int *minor, int *patch) {
	Record("GetAPIVersion");
	*major = 1;
	*minor = 6;
	*patch = 7;
}

static void RENDERDOC_CC SetCaptureFilePathTemplate(const char *pathTemplate) {
	Record("SetCaptureFilePathTemplate %s", pathTemplate);
	snprintf(captureTemplate, sizeof(captureTemplate), "%s", pathTemplate);
}

static const char *RENDERDOC_CC GetCaptureFilePathTemplate(void) {
	Record("GetCaptureFilePathTemplate");
	return captureTemplate;
}

static uint32_t RENDERDOC_CC GetNumCaptures(void) {
	Record("GetNumCaptures");
	return 3;
}

static void RENDERDOC_CC TriggerCapture(void) {
	Record("TriggerCapture");
}

static uint32_t RENDERDOC_CC IsTargetControlConnected(void) {
	Record("IsTargetControlConnected");
	return 1;
}

static void RENDERDOC_CC TriggerMultiFrameCapture(uint32_t numFrames) {
	Record("TriggerMultiFrameCapture %u", numFrames);
}

__attribute__((visibility("default"))) int RENDERDOC_CC RENDERDOC_GetAPI(RENDERDOC_Version version,
                                                                        void **outAPIPointers) {
	Record("RENDERDOC_GetAPI %d", (int)version);
	const char *answer = getenv("VELMOR_FAKE_RENDERDOC_ANSWER");
	if (version != eRENDERDOC_API_Version_1_6_0 || (answer != NULL && strcmp(answer, "refuse") == 0)) {
		return 0;
	}
	if (answer != NULL && strcmp(answer, "null") == 0) {
		*outAPIPointers = NULL;
		return 1;
	}
	memset(&table, 0, sizeof(table));
#define OFFER(name) table.name = Missing(#name) ? NULL : name
	OFFER(GetAPIVersion);
	OFFER(SetCaptureFilePathTemplate);
	OFFER(GetCaptureFilePathTemplate);
	OFFER(GetNumCaptures);
	OFFER(TriggerCapture);
	OFFER(IsTargetControlConnected);
	OFFER(TriggerMultiFrameCapture);
#undef OFFER
	*outAPIPointers = &table;
	return 1;
}
