#!/usr/bin/python3
"""Writes the dedicated server's OpenGL 1.1 bodies from the registry's gl.xml: every command of
GL_VERSION_1_0 and GL_VERSION_1_1, constant, with the few answers the renderer's deviceless path
needs. Usage: gen_gl11.py gl.xml out [--list]; --list writes the command names instead."""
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


def commands(path):
    root = ET.parse(path).getroot()
    wanted = []
    for feature in root.findall('feature'):
        if feature.get('api') == 'gl' and feature.get('name') in ('GL_VERSION_1_0', 'GL_VERSION_1_1'):
            for req in feature.findall('require'):
                for cmd in req.findall('command'):
                    wanted.append(cmd.get('name'))
    protos = {}
    for cmd in root.find('commands').findall('command'):
        proto = cmd.find('proto')
        name = proto.find('name').text
        ret = text_of(proto)[: -len(name)].strip()
        params = []
        for p in cmd.findall('param'):
            params.append((text_of(p), p.find('name').text))
        protos[name] = (ret, params)
    return [(n,) + protos[n] for n in wanted]


def main():
    cmds = commands(sys.argv[1])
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
