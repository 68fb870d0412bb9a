#pragma once
// Axis triads of many poses drawn as instances of one triad: one origin and two axis columns a
// pose, the arrows placed in the vertex shader.

#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkOpenGLPolyDataMapper.h>
#include <vtkSmartPointer.h>

class vtkOpenGLBufferObject;

/// Draws the X, Y and Z arrows of every pose with one instanced draw call. Its input is the
/// twelve corners of one triad (built here: arrow index and corner index as coordinates, the
/// arrow's RGBA as point colours, three lines an arrow); the vertex shader turns each corner into
/// the point makeArrow() computes for the pose, so the picture is that of the same arrows drawn
/// as lines of their own. Colour, opacity and line width come from the actor as for any poly data
/// mapper, so setColor() (scalars off, one colour) works unchanged.
///
/// A pose costs its 36 bytes in the two arrays the caller hands over and 36 bytes in the GL
/// buffers, instead of twelve points, nine line cells and their colours.
///
/// The bounds are the ones the caller computed from the arrows (the mapper cannot see its
/// instances' extent in its input); they serve camera fits, culling and clipping ranges.
class vtkScenovisTriadMapper : public vtkOpenGLPolyDataMapper
{
public:
  static vtkScenovisTriadMapper* New();
  vtkTypeMacro(vtkScenovisTriadMapper, vtkOpenGLPolyDataMapper);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// The poses: `origins` three floats a pose (the translations), `axes` six a pose (the X and
  /// the Y column as the host gave them). Kept, not copied; both must have the same count.
  void SetPoses(vtkFloatArray* origins, vtkFloatArray* axes);
  vtkFloatArray* GetOrigins() const { return this->Origins; }
  vtkIdType GetNumberOfPoses() const;

  /// The length of every arrow, in host units.
  vtkSetMacro(ArrowLength, double);
  vtkGetMacro(ArrowLength, double);

  /// Draw only every `PoseStride`-th pose, the first included; 1 (the default) draws all. A
  /// reduced frame during interaction sets it; the GL buffers stay as they are.
  void SetPoseStride(vtkIdType stride);
  vtkGetMacro(PoseStride, vtkIdType);
  /// The poses the next frame draws.
  vtkIdType GetNumberOfDrawnPoses() const;

  /// The extent of the arrows, computed by the caller: `cells` what GetBounds() reports, as a
  /// poly data mapper would for the arrows' lines; `points` the extent of their points, as the
  /// arrows' poly data gives it (they differ only where a coordinate is not finite).
  /// Uninitialised bounds (min > max) where nothing has an extent.
  void SetTriadBounds(const double cells[6], const double points[6]);
  const double* GetPointBounds() const { return this->PointBounds; }

  double* GetBounds() override;
  void GetBounds(double bounds[6]) override { this->Superclass::GetBounds(bounds); }
  void ReleaseGraphicsResources(vtkWindow* window) override;
  void RenderPieceDraw(vtkRenderer* renderer, vtkActor* actor) override;

  vtkScenovisTriadMapper(const vtkScenovisTriadMapper&) = delete;
  vtkScenovisTriadMapper& operator=(const vtkScenovisTriadMapper&) = delete;

protected:
  vtkScenovisTriadMapper();
  ~vtkScenovisTriadMapper() override;

  void ReplaceShaderValues(std::map<vtkShader::Type, vtkShader*> shaders, vtkRenderer* renderer,
                           vtkActor* actor) override;
  void SetMapperShaderParameters(vtkOpenGLHelper& cellBO, vtkRenderer* renderer,
                                 vtkActor* actor) override;

private:
  bool UploadPoses();

  vtkSmartPointer<vtkFloatArray> Origins;
  vtkSmartPointer<vtkFloatArray> Axes;
  double ArrowLength = 10.0;
  vtkIdType PoseStride = 1;
  double TriadBounds[6] = {1.0, -1.0, 1.0, -1.0, 1.0, -1.0};
  double PointBounds[6] = {1.0, -1.0, 1.0, -1.0, 1.0, -1.0};
  vtkNew<vtkOpenGLBufferObject> OriginBuffer;
  vtkNew<vtkOpenGLBufferObject> AxisBuffer;
  vtkMTimeType UploadedPoses = 0; // the poses' modification time the GL buffers hold
};
