/*
 * Draws many coordinate triads as instances of one small line template, with the arrows computed
 * in the vertex shader. The mapper's input is that template; the poses come separately as float
 * arrays through SetPoses and are uploaded as per-instance attributes. RenderPieceDraw drives the
 * frame: UpdateShaders leads to ReplaceShaderValues when a program is built and to
 * SetMapperShaderParameters, which uploads poses if needed and binds them, and the instanced draw
 * follows. ArrowLength is a uniform and PoseStride only alters the attribute strides and the
 * instance count, so changing them uploads no poses.
 */
#include "vtkScenovisTriadMapper.h"

#include "SceneColours.h"

#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkObjectFactory.h>
#include <vtkOpenGLBufferObject.h>
#include <vtkOpenGLHelper.h>
#include <vtkOpenGLIndexBufferObject.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkOpenGLState.h>
#include <vtkOpenGLVertexArrayObject.h>
#include <vtkOpenGLVertexBufferObject.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkShader.h>
#include <vtkShaderProgram.h>
#include <vtkUnsignedCharArray.h>
#include <vtk_glew.h>

#include <algorithm>
#include <string>

vtkStandardNewMacro(vtkScenovisTriadMapper);

namespace
{

/// One triad's corners: arrow a (X, Y, Z) and corner k (origin, tip, head end 1, head end 2) sit
/// at (a, k, 0); per arrow the shaft, then the head lines from the tip, as the arrows of
/// ArrowArrays run. Point colours: each arrow has corners of its own, so they equal its line's.
vtkSmartPointer<vtkPolyData> triadTemplate()
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToFloat();
  auto lines = vtkSmartPointer<vtkCellArray>::New();
  auto colours = vtkSmartPointer<vtkUnsignedCharArray>::New();
  colours->SetNumberOfComponents(4);
  const scenovis::ArrowColour* arrowColours[] = {&scenovis::triadXColour, &scenovis::triadYColour,
                                                 &scenovis::triadZColour};
  for (int arrow = 0; arrow < 3; ++arrow)
  {
    const vtkIdType first = points->GetNumberOfPoints();
    for (int corner = 0; corner < 4; ++corner)
    {
      // The coordinates are labels, not places: triadCorner adds 0.5 and truncates to get the two
      // numbers back, so (1, 2, 0) is the first head end of the Y arrow.
      points->InsertNextPoint(arrow, corner, 0.0);
      const scenovis::ArrowColour& c = *arrowColours[arrow];
      colours->InsertNextTuple4(c[0], c[1], c[2], c[3]);
    }
    for (vtkIdType end : {first + 1, first + 2, first + 3})
    {
      const vtkIdType line[2] = {end == first + 1 ? first : first + 1, end};
      lines->InsertNextCell(2, line);
    }
  }
  auto triad = vtkSmartPointer<vtkPolyData>::New();
  triad->SetPoints(points);
  triad->SetLines(lines);
  triad->GetPointData()->SetScalars(colours);
  return triad;
}

// makeArrow() and makeFrameArrows() in GLSL. Normalising follows QVector3D::normalized(): a
// vector of squared length up to 1e-12 becomes zero, and so do the arrows built on it.
// A head line is the shaft's direction turned by 45 degrees about the normal of the arrow's
// plane, the turn of QMatrix4x4::rotate() as AxisGlyphs applies it; about a zero normal it only
// scales, so both head lines lie on the shaft.
const char* const triadDeclarations = R"(in vec4 vertexMC;
in vec3 poseOrigin;
in vec3 poseX;
in vec3 poseY;
uniform float arrowLength;
vec4 triadVertexMC;
vec3 triadUnit(vec3 v)
{
  float s = dot(v, v);
  return s <= 1e-12 ? vec3(0.0) : v * inversesqrt(s);
}
vec4 triadCorner(vec4 corner)
{
  int arrow = int(corner.x + 0.5);
  int k = int(corner.y + 0.5);
  vec3 ex = triadUnit(poseX);
  vec3 ez = triadUnit(cross(ex, poseY));
  vec3 d = arrow == 0 ? ex : (arrow == 1 ? poseY : ez);
  vec3 reference = arrow == 0 ? poseY : ex;
  vec3 tip = poseOrigin + arrowLength * d;
  if (k == 0)
  {
    return vec4(poseOrigin, 1.0);
  }
  if (k == 1)
  {
    return vec4(tip, 1.0);
  }
  vec3 normal = triadUnit(cross(d, reference));
  float side = k == 2 ? -1.0 : 1.0;
  vec3 b = triadUnit(0.70710678 * d + side * 0.70710678 * cross(normal, d));
  return vec4(tip - (b * 0.3) * arrowLength, 1.0);
}
)";

// Bytes from one pose to the next: 12 for an origin, 24 for the X axis followed by the Y axis.
constexpr int originStride = 3 * sizeof(float);
constexpr int axisStride = 6 * sizeof(float);

} // namespace

vtkScenovisTriadMapper::vtkScenovisTriadMapper()
{
  this->SetInputData(triadTemplate());
  // The corners are small indices, not coordinates: a shift would move the computed points.
  this->SetVBOShiftScaleMethod(vtkOpenGLVertexBufferObject::DISABLE_SHIFT_SCALE);
  this->OriginBuffer->SetType(vtkOpenGLBufferObject::ArrayBuffer);
  this->AxisBuffer->SetType(vtkOpenGLBufferObject::ArrayBuffer);
}

vtkScenovisTriadMapper::~vtkScenovisTriadMapper() = default;

void vtkScenovisTriadMapper::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "NumberOfPoses: " << this->GetNumberOfPoses() << "\n";
  os << indent << "ArrowLength: " << this->ArrowLength << "\n";
  os << indent << "PoseStride: " << this->PoseStride << "\n";
}

void vtkScenovisTriadMapper::SetPoses(vtkFloatArray* origins, vtkFloatArray* axes)
{
  this->Origins = origins;
  this->Axes = axes;
  this->Modified();
}

vtkIdType vtkScenovisTriadMapper::GetNumberOfPoses() const
{
  if (!this->Origins || !this->Axes)
  {
    return 0;
  }
  // The shorter array decides, so that no instance reads past either: 10 origins with 8 axis
  // tuples make 8 poses.
  return std::min(this->Origins->GetNumberOfTuples(), this->Axes->GetNumberOfTuples());
}

void vtkScenovisTriadMapper::SetPoseStride(vtkIdType stride)
{
  // A stride of 0 would divide by zero in GetNumberOfDrawnPoses.
  stride = std::max<vtkIdType>(stride, 1);
  if (stride != this->PoseStride)
  {
    this->PoseStride = stride;
    this->Modified();
  }
}

vtkIdType vtkScenovisTriadMapper::GetNumberOfDrawnPoses() const
{
  // Rounds up, as pose 0 is drawn whatever the stride: 10 poses at stride 4 give (10 + 3) / 4 = 3,
  // namely poses 0, 4 and 8.
  return (this->GetNumberOfPoses() + this->PoseStride - 1) / this->PoseStride;
}

void vtkScenovisTriadMapper::SetTriadBounds(const double cells[6], const double points[6])
{
  std::copy(cells, cells + 6, this->TriadBounds);
  std::copy(points, points + 6, this->PointBounds);
  this->Modified();
}

double* vtkScenovisTriadMapper::GetBounds()
{
  // The input's own bounds would span the corner labels, 0 to 2 and 0 to 3, so the bounds given to
  // SetTriadBounds are reported instead.
  std::copy(this->TriadBounds, this->TriadBounds + 6, this->Bounds);
  return this->Bounds;
}

void vtkScenovisTriadMapper::ReleaseGraphicsResources(vtkWindow* window)
{
  this->OriginBuffer->ReleaseGraphicsResources();
  this->AxisBuffer->ReleaseGraphicsResources();
  // The buffers are gone with their context; 0 makes the next draw upload again.
  this->UploadedPoses = 0;
  this->Superclass::ReleaseGraphicsResources(window);
}

void vtkScenovisTriadMapper::ReplaceShaderValues(std::map<vtkShader::Type, vtkShader*> shaders,
                                                 vtkRenderer* renderer, vtkActor* actor)
{
  this->Superclass::ReplaceShaderValues(shaders, renderer, actor);

  // Every use of the corner becomes a use of the point computed from it at the top of main().
  std::string source = shaders[vtkShader::Vertex]->GetSource();
  // The order of the two substitutions matters. This one also renames the input's declaration,
  // which the next replaces with the block that declares vertexMC afresh; the other way round, the
  // vertexMC inside that block would be renamed as well.
  vtkShaderProgram::Substitute(source, "vertexMC", "triadVertexMC", true);
  vtkShaderProgram::Substitute(source, "in vec4 triadVertexMC;", triadDeclarations, false);
  const std::size_t main = source.find("void main()");
  const std::size_t body = main == std::string::npos ? main : source.find('{', main);
  if (body != std::string::npos)
  {
    source.insert(body + 1, "\n  triadVertexMC = triadCorner(vertexMC);\n");
  }
  shaders[vtkShader::Vertex]->SetSource(source);
}

bool vtkScenovisTriadMapper::UploadPoses()
{
  const vtkIdType count = this->GetNumberOfPoses();
  if (count == 0)
  {
    return false;
  }
  const vtkMTimeType posesTime = std::max(this->Origins->GetMTime(), this->Axes->GetMTime());
  // Tests for equality, so a time lower than that of the last upload also leads to a new one.
  if (this->UploadedPoses == posesTime && this->OriginBuffer->GetHandle() != 0 &&
      this->AxisBuffer->GetHandle() != 0)
  {
    return true;
  }
  // The sizes count floats, not bytes: 10 poses send 30 and 60. The arrays must therefore have 3
  // and 6 components per tuple.
  const bool uploaded =
      this->OriginBuffer->Upload(this->Origins->GetPointer(0), static_cast<size_t>(3 * count),
                                 vtkOpenGLBufferObject::ArrayBuffer) &&
      this->AxisBuffer->Upload(this->Axes->GetPointer(0), static_cast<size_t>(6 * count),
                               vtkOpenGLBufferObject::ArrayBuffer);
  // A failed upload stores 0, so the next draw tries again.
  this->UploadedPoses = uploaded ? posesTime : 0;
  return uploaded;
}

void vtkScenovisTriadMapper::SetMapperShaderParameters(vtkOpenGLHelper& cellBO,
                                                       vtkRenderer* renderer, vtkActor* actor)
{
  this->Superclass::SetMapperShaderParameters(cellBO, renderer, actor);
  if (!cellBO.Program || !this->UploadPoses())
  {
    return;
  }
  cellBO.Program->SetUniformf("arrowLength", static_cast<float>(this->ArrowLength));

  // One pose per instance; a stride of several poses skips the ones between.
  const auto stride = static_cast<size_t>(this->PoseStride);
  cellBO.VAO->Bind();
  struct Attribute
  {
    const char* name;
    vtkOpenGLBufferObject* buffer;
    int offset;
    size_t stride;
  };
  // At pose stride 4 the origins advance by 48 bytes per instance, so instance 2 reads at byte 96,
  // which is pose 8. The Y axis shares the axes' buffer, 12 bytes into each tuple.
  const Attribute attributes[] = {
      {"poseOrigin", this->OriginBuffer, 0, stride * originStride},
      {"poseX", this->AxisBuffer, 0, stride * axisStride},
      {"poseY", this->AxisBuffer, 3 * sizeof(float), stride * axisStride},
  };
  for (const Attribute& a : attributes)
  {
    // The old binding is removed first, since the buffer or the stride may have changed since it
    // was made.
    cellBO.VAO->RemoveAttributeArray(a.name);
    // The divisor of 1 advances the attribute once per instance, while vertexMC still advances
    // with each corner.
    if (!cellBO.VAO->AddAttributeArrayWithDivisor(cellBO.Program, a.buffer, a.name, a.offset,
                                                  a.stride, VTK_FLOAT, 3, false, 1, false))
    {
      vtkErrorMacro(<< "Cannot set the triads' attribute " << a.name);
    }
  }
}

void vtkScenovisTriadMapper::RenderPieceDraw(vtkRenderer* renderer, vtkActor* actor)
{
  vtkOpenGLHelper& lines = this->Primitives[PrimitiveLines];
  const vtkIdType drawn = this->GetNumberOfDrawnPoses();
  if (lines.IBO->IndexCount == 0 || drawn == 0)
  {
    return;
  }
  // Must come before the draw: it readies the program and, through SetMapperShaderParameters,
  // binds the pose attributes the instances read.
  this->UpdateShaders(lines, renderer, actor);
  if (!lines.Program)
  {
    return;
  }
  // When HaveWideLines is true, the base class widens the lines in its shaders; otherwise OpenGL's
  // own line width is set.
  if (!this->HaveWideLines(renderer, actor))
  {
    auto* window = static_cast<vtkOpenGLRenderWindow*>(renderer->GetRenderWindow());
    window->GetState()->vtkglLineWidth(actor->GetProperty()->GetLineWidth());
  }
  lines.VAO->Bind();
  lines.IBO->Bind();
  // Nine lines make 18 indices, repeated for each drawn pose in a single call.
  glDrawElementsInstanced(GL_LINES, static_cast<GLsizei>(lines.IBO->IndexCount), GL_UNSIGNED_INT,
                          nullptr, static_cast<GLsizei>(drawn));
  lines.IBO->Release();
}
