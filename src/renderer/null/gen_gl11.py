#!/usr/bin/python3
"""Writes the dedicated server's OpenGL 1.1 bodies from the registry's gl.xml: every command of
GL_VERSION_1_0 and GL_VERSION_1_1, constant, with the few answers the renderer's deviceless path
needs. Usage: gen_gl11.py gl.xml out [--list]; --list writes the command names instead.
gen_gl11.py gl.xml out --record NAMES writes the tests' recording bodies instead: every OpenGL 1.1
command, and every extension command NAMES lists (one a line; GLEW reaches them through its
pointers), appends its name and arguments to the recorded call list (tests/support/recgl)."""
import re
import sys
import xml.etree.ElementTree as ET

SPECIAL = {
    'glGetError': '\treturn 0;\n',
    'glGetIntegerv': ('\tif (data != nullptr) {\n'
                      '\t\t*data = pname == 0x0D33 ? 1024 : (pname == 0x84E2 ? 2 : 0);\n'
                      '\t}\n'),
    'glGetString': ('\treturn reinterpret_cast<const GLubyte *>(name == 0x1F03 ? nullExtensions : nullEmpty);\n'),
    'glAreTexturesResident': '\treturn GL_FALSE;\n',
    'glIsEnabled': '\treturn GL_FALSE;\n',
    'glIsList': '\treturn GL_FALSE;\n',
    'glIsTexture': '\treturn GL_FALSE;\n',
    'glGenLists': '\treturn 0;\n',
    'glRenderMode': '\treturn 0;\n',
}


def text_of(node):
    return ''.join(node.itertext()).strip()


def prototypes(root):
    protos = {}
    for cmd in root.find('commands').findall('command'):
        proto = cmd.find('proto')
        name = proto.find('name').text
        ret = text_of(proto)[: -len(name)].strip()
        params = []
        for p in cmd.findall('param'):
            params.append((text_of(p), p.find('name').text))
        protos[name] = (ret, params)
    return protos


def commands(path, extra=()):
    root = ET.parse(path).getroot()
    wanted = []
    for feature in root.findall('feature'):
        if feature.get('api') == 'gl' and feature.get('name') in ('GL_VERSION_1_0', 'GL_VERSION_1_1'):
            for req in feature.findall('require'):
                for cmd in req.findall('command'):
                    wanted.append(cmd.get('name'))
    protos = prototypes(root)
    missing = [n for n in extra if n not in protos]
    if missing:
        sys.exit('gen_gl11.py: not in the registry: ' + ' '.join(missing))
    return [(n,) + protos[n] for n in wanted], [(n,) + protos[n] for n in extra]


# The recording bodies whose answers come from the tests' state table (support/recgl/RecordingGL.cpp
# defines recGLAnswer_<name> with the command's own parameters); every other command answers 0.
ANSWERED = {'glGetError', 'glGetIntegerv', 'glGetFloatv', 'glGetBooleanv', 'glGetDoublev', 'glIsEnabled',
            'glGetString', 'glGetTexEnviv', 'glGetTexGeniv', 'glEnable', 'glDisable', 'glGenTextures',
            'glGetStringi', 'glCheckFramebufferStatus', 'glGenFramebuffers', 'glGenQueries',
            'glGenProgramsARB', 'glGenBuffersARB', 'glCreateShaderObjectARB', 'glCreateProgramObjectARB',
            'glGetObjectParameterivARB', 'glGetInfoLogARB', 'glGetUniformLocationARB', 'glReadPixels',
            'glBindBuffer', 'glBindBufferARB', 'glBufferDataARB', 'glMapBufferARB', 'glEnableClientState',
            'glDisableClientState'}
MAX_RECORDED_ARGS = 12  # recGLCall_t's argument array


def recording_body(name, ret, params):
    if len(params) > MAX_RECORDED_ARGS:
        sys.exit('gen_gl11.py: %s has more than %d parameters' % (name, MAX_RECORDED_ARGS))
    names = ', '.join(p[1] for p in params)
    body = '\trecGL::Append("%s", {%s});\n' % (name, names)
    if name in ANSWERED:
        body += '\t%srecGLAnswer_%s(%s);\n' % ('' if ret == 'void' else 'return ', name, names)
    elif ret != 'void':
        body += '\treturn 0;\n'
    return body


def write_recording(path, out_path, names_path):
    with open(names_path) as f:
        extra = [line.strip() for line in f if line.strip() and not line.startswith('#')]
    core, ext = commands(path, extra)
    out = ['// Generated from gl.xml by gen_gl11.py --record; do not edit.', '#include <GL/glew.h>', '',
           '#include "support/recgl/RecordingGL.h"', '']
    for name, ret, params in core + ext:
        if name in ANSWERED:
            out.append('%s recGLAnswer_%s(%s);' % (ret, name, ', '.join(p[0] for p in params) or 'void'))
    out += ['', 'extern "C" {', '']
    for name, ret, params in core:
        out.append('%s GLAPIENTRY %s(%s) {' % (ret, name, ', '.join(p[0] for p in params) or 'void'))
        out.append(recording_body(name, ret, params).rstrip('\n'))
        out += ['}', '']
    out += ['} // extern "C"', '', 'namespace {', '']
    # GLEW's names are macros over its pointers: the recorders take a prefix.
    for name, ret, params in ext:
        out.append('%s GLAPIENTRY rec_%s(%s) {' % (ret, name, ', '.join(p[0] for p in params) or 'void'))
        out.append(recording_body(name, ret, params).rstrip('\n'))
        out += ['}', '']
    out += ['} // namespace', '', 'const int recGLExtensionCount = %d;' % len(ext), '',
            'void recGL_InstallExtensions(recGLEntryPoint_t *saved) {']
    for i, (name, _, _) in enumerate(ext):
        out.append('\tsaved[%d] = reinterpret_cast<recGLEntryPoint_t>(__glew%s);' % (i, name[2:]))
        out.append('\t__glew%s = rec_%s;' % (name[2:], name))
    out += ['}', '', 'void recGL_RestoreExtensions(const recGLEntryPoint_t *saved) {']
    for i, (name, _, _) in enumerate(ext):
        out.append('\t__glew%s = reinterpret_cast<decltype(__glew%s)>(saved[%d]);' % (name[2:], name[2:], i))
    out += ['}', '']
    with open(out_path, 'w') as f:
        f.write('\n'.join(out))


def main():
    if '--record' in sys.argv:
        write_recording(sys.argv[1], sys.argv[2], sys.argv[sys.argv.index('--record') + 1])
        return
    cmds, _ = commands(sys.argv[1])
    if '--list' in sys.argv:
        with open(sys.argv[2], 'w') as f:
            f.write(''.join(c[0] + '\n' for c in cmds))
        return
    out = ['// Generated from gl.xml by gen_gl11.py; do not edit.', '#include <GL/gl.h>', '',
           'namespace {', 'const char nullEmpty[] = "";',
           'const char nullExtensions[] = "GL_ARB_multitexture GL_ARB_texture_env_combine '
           'GL_ARB_texture_cube_map GL_ARB_texture_env_dot3";', '} // namespace', '', 'extern "C" {', '']
    for name, ret, params in cmds:
        args = ', '.join(p[0] for p in params) if params else 'void'
        body = SPECIAL.get(name)
        if body is None:
            body = '' if ret == 'void' else '\treturn 0;\n'
        used = body
        decl = []
        for full, pname in params:
            decl.append(full if re.search(r'\b%s\b' % pname, used) else full[: len(full) - len(pname)].rstrip() + ' /*' + pname + '*/')
        out.append('%s APIENTRY %s(%s) {' % (ret, name, ', '.join(decl) if decl else 'void'))
        out.append(body.rstrip('\n')) if body else None
        out.append('}')
        out.append('')
    out.append('} // extern "C"')
    with open(sys.argv[2], 'w') as f:
        f.write('\n'.join(o for o in out if o is not None) + '\n')


main()
