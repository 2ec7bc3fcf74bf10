/*
 * Turns one GLSL text into the linked programs the rows and the caret are drawn with. The text
 * holds its stages side by side, each behind its own #ifdef; compile() selects one by putting a
 * #define in front, link() joins two and fixes their sampler units, and GpuPrograms::build() runs
 * link() over a table of pairs and records uniform locations. The text is either the literal here
 * or a file found through an environment variable, so build() checks it for the required stages
 * before its first GL call. Failures are thrown as MetalError, after the GL objects made so far
 * are deleted.
 */
#include <Tervex/GL/GpuShaders.h>

#include <Tervex/Qt/Drawing/FrameRenderer.h>

#include <QByteArray>
#include <QFile>

#include <cstdlib>
#include <vector>

namespace tervex {

namespace {

// Carries no #version line, because compile() puts one first. Pixel y grows downwards and toClip()
// flips it: pixel (0, 0) lands at clip (-1, 1). A text record takes three texels and a colour
// record two, so vertices 20 to 23 are the corners of cell 5, whose text record starts at texel
// 15. The span fragment stage finds its record by column: at p.x 37 with cells 10 wide it is in
// column 3; with first column 2 and first record 40 that is record 41, read from texel 123.
constexpr std::string_view source = R"(
uniform vec2 u_viewport;   // device pixels
uniform vec2 u_offset;     // the row's top-left corner
uniform vec2 u_texelScale; // one over the texture's size
vec4 toClip(vec2 p) { vec2 q = (p + u_offset) / u_viewport * 2.0 - 1.0; return vec4(q.x, -q.y, 0.0, 1.0); }
// A cell's four corners, drawn as two triangles through an index list, one instance; the
// records come from a buffer texture.
const vec2 kCorner[4] = vec2[4](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 1));
uniform samplerBuffer u_cells;

#ifdef TERMINAL_TEXT_VERTEX
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_texCoord;
layout(location = 2) in vec4 a_color;
out vec2 v_uv; out vec4 v_color;
void main() { gl_Position = toClip(a_position); v_uv = a_texCoord; v_color = a_color; }
#endif

#ifdef TERMINAL_CELL_TEXT_VERTEX
out vec2 v_uv; out vec4 v_color;
void main() {
    int cell = gl_VertexID / 4;
    vec2 c = kCorner[gl_VertexID % 4];
    vec4 rect = texelFetch(u_cells, cell * 3);     // position, size
    vec4 texRect = texelFetch(u_cells, cell * 3 + 1); // texture origin, texture size
    gl_Position = toClip(rect.xy + c * rect.zw);
    v_uv = (texRect.xy + c * texRect.zw) * u_texelScale;
    v_color = texelFetch(u_cells, cell * 3 + 2);
}
#endif

#ifdef TERMINAL_TEXT_FRAGMENT
uniform sampler2D u_tex; in vec2 v_uv; in vec4 v_color; out vec4 o_color;
void main() { o_color = texture(u_tex, v_uv) * v_color; }
#endif

#ifdef TERMINAL_TEXT_FRAGMENT_GRAY
uniform sampler2D u_tex; in vec2 v_uv; in vec4 v_color; out vec4 o_color;
void main() { float a = texture(u_tex, v_uv).r; o_color = v_color * a; }
#endif

#ifdef TERMINAL_COLOR_VERTEX
layout(location = 0) in vec2 a_position;
layout(location = 2) in vec4 a_color;
out vec4 v_color;
void main() { gl_Position = toClip(a_position); v_color = a_color; }
#endif

#ifdef TERMINAL_CELL_COLOR_VERTEX
out vec4 v_color;
void main() {
    int cell = gl_VertexID / 4;
    vec4 rect = texelFetch(u_cells, cell * 2); // position, size
    gl_Position = toClip(rect.xy + kCorner[gl_VertexID % 4] * rect.zw);
    v_color = texelFetch(u_cells, cell * 2 + 1);
}
#endif

#ifdef TERMINAL_COLOR_FRAGMENT
in vec4 v_color; out vec4 o_color;
void main() { o_color = v_color; }
#endif

// Layers of rows' tiles, one quad an instance in the order of their descriptors: each pixel
// takes the tile its column's record holds. A descriptor is a record of the layer's rectangle
// (row pixels) and of its first record, first column, column count and row top.
#ifdef TERMINAL_SPAN_VERTEX
uniform int u_firstDescriptor;
flat out ivec3 v_layer;
flat out float v_rowTop;
void main() {
    int descriptor = (u_firstDescriptor + gl_InstanceID) * 3;
    vec4 rect = texelFetch(u_cells, descriptor);
    vec4 layer = texelFetch(u_cells, descriptor + 1);
    v_layer = ivec3(layer.xyz);
    v_rowTop = layer.w;
    gl_Position = toClip(mix(rect.xy, rect.zw, kCorner[gl_VertexID % 4]) + vec2(0.0, layer.w));
}
#endif

#if defined(TERMINAL_SPAN_TEXT_FRAGMENT) || defined(TERMINAL_SPAN_TEXT_FRAGMENT_GRAY)
uniform sampler2D u_tex;
uniform float u_inverseCellWidth;
flat in ivec3 v_layer; // first record, first column, column count
flat in float v_rowTop;
out vec4 o_color;
void main() {
    vec2 p = vec2(gl_FragCoord.x, u_viewport.y - gl_FragCoord.y) - u_offset - vec2(0.0, v_rowTop);
    int column = int(floor(p.x * u_inverseCellWidth)) - v_layer.y;
    if (column < 0 || column >= v_layer.z)
        discard;
    int record = (v_layer.x + column) * 3;
    vec4 rect = texelFetch(u_cells, record);
    vec2 local = p - rect.xy;
    if (any(lessThan(local, vec2(0.0))) || any(greaterThanEqual(local, rect.zw)))
        discard;
    vec4 texel = texelFetch(u_tex, ivec2(texelFetch(u_cells, record + 1).xy + local), 0);
#ifdef TERMINAL_SPAN_TEXT_FRAGMENT_GRAY
    o_color = texelFetch(u_cells, record + 2) * texel.r;
#else
    o_color = texelFetch(u_cells, record + 2) * texel;
#endif
}
#endif
)";

// Gives the macro that guards a stage: "terminal_text_vertex" becomes "TERMINAL_TEXT_VERTEX".
// compile() and the check in build() both use it, so they agree on the spelling.
std::string upper(std::string_view name)
{
    std::string result(name);
    // The cast matters because std::toupper is undefined for a negative char.
    for (char& c : result)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

// Compiles the one stage whose macro it defines; the caller owns the returned shader. GLSL wants
// #version ahead of all other code, so the define goes after it and the text last.
GLuint compile(QOpenGLFunctions_3_3_Core& gl, GLenum type, std::string_view function, const std::string& text)
{
    const std::string full = "#version 330 core\n#define " + upper(function) + "\n" + text;
    const GLuint shader = gl.glCreateShader(type);
    const char* data = full.c_str();
    gl.glShaderSource(shader, 1, &data, nullptr);
    gl.glCompileShader(shader);
    GLint ok = 0;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // At least one zeroed char, so that log.data() is a terminated string even when the driver
        // reports an empty log.
        std::vector<char> log(std::size_t(std::max(length, 1)), '\0');
        gl.glGetShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
        gl.glDeleteShader(shader);
        throw MetalError(MetalError::Kind::shaderCompilationFailed, std::string(function) + ": " + log.data());
    }
    return shader;
}

// Returns a program the caller must delete. On any failure it throws and leaves no shader or
// program behind.
GLuint link(QOpenGLFunctions_3_3_Core& gl, const std::string& text, std::string_view vertex, std::string_view fragment)
{
    const GLuint vs = compile(gl, GL_VERTEX_SHADER, vertex, text);
    GLuint fs = 0;
    // The vertex shader already exists here and has no owner but this function, so a failing
    // fragment stage must not skip its deletion.
    try {
        fs = compile(gl, GL_FRAGMENT_SHADER, fragment, text);
    } catch (...) {
        gl.glDeleteShader(vs);
        throw;
    }
    const GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, vs);
    gl.glAttachShader(program, fs);
    gl.glLinkProgram(program);
    // Shaders attached to a program are only marked for deletion and go away with it, so this is
    // right whether or not the link succeeded.
    gl.glDeleteShader(vs);
    gl.glDeleteShader(fs);
    GLint ok = 0;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        gl.glDeleteProgram(program);
        throw MetalError(MetalError::Kind::pipelineCreationFailed, "text/color/cell");
    }
    // glUniform1i writes to the program in use. Both samplers start at unit 0, and GL refuses to
    // draw when samplers of different types share a unit, so they are set apart once here. A stage
    // pair without one of them yields location -1, which GL ignores. Afterwards no program is
    // bound, whatever was bound before.
    gl.glUseProgram(program);
    gl.glUniform1i(gl.glGetUniformLocation(program, "u_tex"), 0);
    gl.glUniform1i(gl.glGetUniformLocation(program, "u_cells"), cellsTextureUnit);
    gl.glUseProgram(0);
    return program;
}

} // namespace

std::string_view builtinShaderSource() { return source; }

// An unset or empty variable selects the built-in text; a set one whose file cannot be opened
// throws instead of falling back.
std::string loadShaderSource()
{
    const char* dir = std::getenv("TERVEX_SHADER_DIR");
    if (!dir || !*dir)
        return std::string(source);
    QFile file(QString::fromLocal8Bit(dir) + QStringLiteral("/Shaders.glsl"));
    if (!file.open(QIODevice::ReadOnly))
        throw MetalError(MetalError::Kind::shaderSourceMissing, "GL/Shaders.glsl");
    return file.readAll().toStdString();
}

GpuPrograms GpuPrograms::build(QOpenGLFunctions_3_3_Core& gl, const std::string& text)
{
    for (std::string_view function : requiredShaderFunctions) {
        // The newline is part of the search so that TERMINAL_TEXT_FRAGMENT_GRAY does not pass for
        // TERMINAL_TEXT_FRAGMENT. Each guard must therefore end its line directly after the name.
        if (text.find("#ifdef " + upper(function) + "\n") == std::string::npos) {
            std::string names;
            // The message lists all the required names, not just the one not found.
            for (std::string_view name : requiredShaderFunctions)
                names += (names.empty() ? "" : ", ") + std::string(name);
            throw MetalError(MetalError::Kind::shaderFunctionMissing, names);
        }
    }
    struct Pair {
        std::string_view vertex;
        std::string_view fragment;
    };
    // The order is shared with the first six entries of all() and with the array in uniforms():
    // pair 3 fills cellTextGray and locations[3]. Change all three together.
    constexpr std::array<Pair, 6> pairs{Pair{"terminal_text_vertex", "terminal_text_fragment"},
        Pair{"terminal_text_vertex", "terminal_text_fragment_gray"},
        Pair{"terminal_cell_text_vertex", "terminal_text_fragment"},
        Pair{"terminal_cell_text_vertex", "terminal_text_fragment_gray"},
        Pair{"terminal_color_vertex", "terminal_color_fragment"},
        Pair{"terminal_cell_color_vertex", "terminal_color_fragment"}};
    GpuPrograms programs;
    try {
        const std::array<GLuint*, 8> fields = programs.all();
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const GLuint program = link(gl, text, pairs[i].vertex, pairs[i].fragment);
            *fields[i] = program;
            programs.locations[i] = {gl.glGetUniformLocation(program, "u_viewport"),
                gl.glGetUniformLocation(program, "u_offset"), gl.glGetUniformLocation(program, "u_texelScale")};
        }
        // Span stages are optional, but the vertex stage stands for the set: a text that has it
        // without both fragment stages fails the whole build.
        if (text.find("#ifdef TERMINAL_SPAN_VERTEX\n") != std::string::npos) {
            programs.spanText = link(gl, text, "terminal_span_vertex", "terminal_span_text_fragment");
            programs.spanTextGray = link(gl, text, "terminal_span_vertex", "terminal_span_text_fragment_gray");
            const auto locations = [&](GLuint program) {
                const auto at = [&](const char* name) { return gl.glGetUniformLocation(program, name); };
                return SpanUniforms{
                    at("u_viewport"), at("u_offset"), at("u_firstDescriptor"), at("u_inverseCellWidth")};
            };
            programs.span = locations(programs.spanText);
            programs.spanGray = locations(programs.spanTextGray);
        }
    } catch (...) {
        // Programs not reached yet are still 0, so release() deletes just those already linked.
        programs.release(gl);
        throw;
    }
    return programs;
}

// Covers the six cell and vertex-list programs; the span programs keep their locations in span and
// spanGray. An id not found gets the last entry, cellColor's.
const GpuPrograms::Uniforms& GpuPrograms::uniforms(GLuint program) const
{
    const std::array<GLuint, 6> built{text, textGray, cellText, cellTextGray, color, cellColor};
    for (std::size_t i = 0; i < built.size(); ++i) {
        if (built[i] == program)
            return locations[i];
    }
    return locations.back();
}

// Must be called with the context current, as the struct has no destructor. Zeroing the ids makes
// a second call harmless, but a copy of the struct would still hold the old ones.
void GpuPrograms::release(QOpenGLFunctions_3_3_Core& gl)
{
    for (GLuint* program : all()) {
        if (*program)
            gl.glDeleteProgram(*program);
        *program = 0;
    }
}

} // namespace tervex
