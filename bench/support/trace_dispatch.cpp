/*
 * Issues a renderer's ray-tracing dispatch again and measures it between two glFinish calls. The
 * constructor takes the program, pixel queue and group counts from the tracer; time() then swaps
 * uniforms, restarts the queue, dispatches and puts the uniforms back. The object holds only a
 * program name and a raw pointer, so the renderer must outlive it.
 */
#include "trace_dispatch.h"

#include <glad/gl.h>

#include "bench_environment.h"
#include "core/raytracer.h"
#include "core/renderer.h"
#include "core/shader_manager.h"
#include "resource/shader.h"
#include "same_run_ratios.h"

namespace slv::bench {
namespace {

// Rounds up so that a partly covered group at the edge is still dispatched: with a group size of
// 16, 100 pixels would give (100 + 15) / 16 = 7 groups.
uint32_t work_groups(uint32_t pixels) {
    return (pixels + RayTracer::kWorkGroupSize - 1) / RayTracer::kWorkGroupSize;
}

}  // namespace

GpuTime& GpuTime::operator+=(const GpuTime& other) {
    wall += other.wall;
    cpu += other.cpu;
    return *this;
}

GpuTime time_gpu(const std::function<void()>& work) {
    glFinish();
    const auto start = Clock::now();
    const double cpu_start = process_cpu_seconds();
    work();
    // GL calls may return before their work is done, so without this wait the clocks would stop
    // too early.
    glFinish();
    GpuTime time;
    time.cpu = process_cpu_seconds() - cpu_start;
    time.wall = std::chrono::duration<double>(Clock::now() - start).count();
    return time;
}

TraceDispatch::TraceDispatch(const Renderer& renderer) {
    const RayTracer* tracer = renderer.get_ray_tracer();
    const ShaderManager* shaders = renderer.get_shader_manager();
    // Returning here leaves program_ at 0, which time() reports as an error.
    if (tracer == nullptr || shaders == nullptr || !shaders->get_raytracing_shader()) {
        return;
    }
    // For a scene that lacks maps, an environment or dielectrics the ray
    // tracer traces with a variant of its program; the uniforms of that one
    // are set.
    const Shader* traced = tracer->get_traced_program();
    program_ = (traced != nullptr ? traced : shaders->get_raytracing_shader().get())->get_program();
    pixel_queue_ = &tracer->get_pixel_queue();
    groups_x_ = work_groups(tracer->get_width());
    groups_y_ = work_groups(tracer->get_height());
}

bool TraceDispatch::time(const std::vector<UniformOverride>& overrides, GpuTime& time,
                         std::string& error) {
    if (program_ == 0) {
        error = "the renderer has no ray-tracing program";
        return false;
    }
    glUseProgram(program_);
    std::vector<std::pair<GLint, GLuint>> saved;
    for (const UniformOverride& o : overrides) {
        const GLint location = glGetUniformLocation(program_, o.name.c_str());
        // GL also gives -1 for a uniform the linker removed as unused, so an override has to name
        // one that this program really uses.
        if (location == -1) {
            error = "the ray-tracing program has no uniform " + o.name;
            // Overrides ahead of the unknown one are already in effect and have to be undone
            // before leaving.
            for (const auto& [restore, value] : saved) {
                glUniform1ui(restore, value);
            }
            return false;
        }
        GLuint value = 0;
        glGetUniformuiv(program_, location, &value);
        saved.emplace_back(location, value);
        glUniform1ui(location, o.value);
    }
    // Restarted ahead of time_gpu, whose first glFinish keeps any GL work this causes out of the
    // measurement.
    pixel_queue_->restart();
    time = time_gpu([this] {
        glDispatchCompute(groups_x_, groups_y_, 1);
        glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    });
    for (const auto& [location, value] : saved) {
        glUniform1ui(location, value);
    }
    return true;
}

}  // namespace slv::bench
