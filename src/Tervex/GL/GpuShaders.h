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

// The three programs the frame draws with. Throws MetalError when a stage is missing, does not
// compile or a program does not link.
struct GpuPrograms {
    GLuint cellText = 0; // colour atlas and images
    GLuint cellTextGray = 0; // grayscale atlas
    GLuint cellColor = 0;

    struct Uniforms {
        GLint viewport = -1;
        GLint offset = -1;
        GLint texelScale = -1;
    };
    std::array<Uniforms, 3> locations;
    const Uniforms& uniforms(GLuint program) const
    {
        return locations[program == cellText ? 0 : program == cellTextGray ? 1
                                                                           : 2];
    }

    static GpuPrograms build(QOpenGLFunctions_3_3_Core& gl, const std::string& source);
    void release(QOpenGLFunctions_3_3_Core& gl);
};

} // namespace tervex
