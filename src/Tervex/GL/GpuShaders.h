#pragma once

#include <QOpenGLFunctions_3_3_Core>

#include <array>
#include <string>
#include <string_view>

namespace tervex {

// The shader functions every library must hold, in this order.
inline constexpr std::array<std::string_view, 7> requiredShaderFunctions{"terminal_text_vertex",
    "terminal_cell_text_vertex", "terminal_text_fragment", "terminal_text_fragment_gray", "terminal_color_vertex",
    "terminal_cell_color_vertex", "terminal_color_fragment"};

// The unit of the buffer texture through which the cell shaders read their records.
inline constexpr GLint cellsTextureUnit = 1;

// The library built into the program: one GLSL text whose stages are chosen by defining the
// function's name in upper case.
std::string_view builtinShaderSource();

// The source to compile: "$TERVEX_SHADER_DIR/Shaders.glsl" when that variable is set (for
// developers and tests; never the working folder), else the built-in one.
std::string loadShaderSource();

// The six programs the frame draws with: per-vertex lists (the caret) and cell records (rows).
// Throws MetalError when a stage is missing, does not compile or a program does not link.
struct GpuPrograms {
    GLuint text = 0; // GlyphVertex lists on the colour atlas or an image
    GLuint textGray = 0; // GlyphVertex lists on the grayscale atlas
    GLuint cellText = 0; // TextCell records on the colour atlas or an image
    GLuint cellTextGray = 0; // TextCell records on the grayscale atlas
    GLuint color = 0; // ColorVertex lists
    GLuint cellColor = 0; // ColorCell records

    // Layers of row tiles drawn one quad a layer; 0 when the source has no span stages, and
    // then every tile is drawn as a quad of its own.
    GLuint spanText = 0;
    GLuint spanTextGray = 0;

    struct Uniforms {
        GLint viewport = -1;
        GLint offset = -1;
        GLint texelScale = -1;
    };
    std::array<Uniforms, 6> locations;
    const Uniforms& uniforms(GLuint program) const;

    struct SpanUniforms {
        GLint viewport = -1;
        GLint offset = -1;
        GLint firstDescriptor = -1;
        GLint inverseCellWidth = -1;
    };
    SpanUniforms span;
    SpanUniforms spanGray;

    static GpuPrograms build(QOpenGLFunctions_3_3_Core& gl, const std::string& source);
    void release(QOpenGLFunctions_3_3_Core& gl);

private:
    // In the order they are built.
    std::array<GLuint*, 8> all()
    {
        return {&text, &textGray, &cellText, &cellTextGray, &color, &cellColor, &spanText, &spanTextGray};
    }
};

} // namespace tervex
