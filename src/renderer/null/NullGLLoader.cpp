// The server's GLEW loader and GLX client: nothing resolves and no GLX is there, so GLEW finds no
// entry point beyond OpenGL 1.1 and initialises nothing.

extern "C" void *Velmor_GlewGetProcAddress(const char *) {
	return nullptr;
}

extern "C" void (*glXGetProcAddressARB(const unsigned char *))() {
	return nullptr;
}

extern "C" int glXQueryVersion(void *, int *, int *) {
	return 0;
}

extern "C" const char *glXGetClientString(void *, int) {
	return nullptr;
}
