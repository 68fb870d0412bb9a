#pragma once

#include <Scenovis/Camera.h>
#include <Scenovis/ColourMap.h>
#include <Scenovis/Pick.h>
#include <Scenovis/SceneItem.h>
#include <Scenovis/ScenovisExport.h>

#include <Eigen/Geometry>
#include <Eigen/StdVector>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVector3D>
#include <tova_path_planning/TrajectoryInfo.h>

#include <vector>

class QColor;
class QWidget;

namespace scenovis
{
class SceneRegistry;
class VTKWidget;
} // namespace scenovis

/// A 3D view of machining geometry for a Qt host.
///
/// Call Scenovis::setDefaultSurfaceFormat() before constructing the QApplication, construct the
/// viewer with a host widget as parent, place getVtkView() in a layout, then call the drawing
/// methods. Nothing is rendered inside a call: every change is shown at the next turn of the
/// event loop, and many changes in one turn share one render.
///
/// \b Units. Coordinates are host units, millimetres by convention; the viewer never converts
/// them except where setVtkMesh() is asked to scale by 1000. Axis triads are 10 units long
/// unless setTriadLength() chose another length.
///
/// \b Scene objects and drawings. Meshes, pose sequences and trajectories are the viewer's
/// scene objects: each one added fits the camera to the whole scene, and the next successful
/// openVtkFile() or setVtkMesh() of the same viewer replaces them all. Polylines, spray paths
/// and axis triads are plain drawings: they stay until clearVtkView(). Every other call only
/// adds: drawing the same data twice shows it twice. Several viewers in one process keep their
/// scenes apart.
///
/// \b Items. Every call that draws something makes one item of the view (setVtkMesh() one per
/// part, with consecutive ids), and lastItem() gives its id: the handle with which the host hides,
/// restyles, colours by value or removes it later. An id is unique in the process; an id that is
/// unknown, already removed or of another viewer makes every handle method return false and do
/// nothing. A load replaces only what it always replaced (meshes, pose sequences, trajectories);
/// to take a polyline, a spray path, a triad set or a cloud away, remove() its id.
///
/// \b Copies. Every argument is read during the call and copied into the viewer's own
/// objects; no pointer, container or string of the host is kept, so the host may change or free
/// them as soon as the call returns. This includes the \c double* pose matrices.
///
/// \b Text. A host's string that the viewer draws (a scalar bar's title: renderPointCloud(),
/// the value overloads of the paths, setValues()) is drawn with at most 256 characters (Unicode
/// code points): a longer one shows its first 255 and an ellipsis (U+2026), cut between characters,
/// never inside one. VTK lays out and rasterises a drawn text in every frame, at a cost that grows
/// with its length.
///
/// \b Threads. A viewer and its widget belong to the GUI thread, the thread of the viewer's
/// QObject (thread()): construct and destroy them there. Every other method may be called from
/// any thread. A call from another thread (a host's worker that registers a scan and shows the
/// result) is carried out on the GUI thread, where VTK and Qt's widgets allow it, while the
/// caller waits; it returns once the call is done, with its return value, as if the caller had
/// made it itself: when it returns, its change is in the scene. The viewer's calls are carried
/// out one at a time, those of other threads in the order they reach the GUI thread's event
/// queue, so the calls of one thread keep their order. A call on the GUI thread is made directly,
/// as before. In Qt's terms every method but the constructor and the destructor is thread-safe;
/// setDefaultSurfaceFormat() is static, reaches no viewer, and is called from main(). The widget
/// that getVtkView() returns to any thread is still Qt's: only the GUI thread may use it.
///
/// lastItem() and lastError() answer for the thread that asks: each thread gets the item of its
/// own last drawing call and the reason of its own last failed call, as if it were the viewer's
/// only caller; clearVtkView() sets every thread's lastItem() to 0. The items, the camera, the
/// section plane and the measure mode are the viewer's and shared: a thread that removes or
/// restyles another thread's item by its id does so.
///
/// A call from another thread waits for the GUI thread's event loop: while that thread runs none
/// (before QApplication::exec(), after it returned, or while it is busy outside its loop) the
/// call blocks until the loop turns again. So the GUI thread must never wait for a
/// worker that may be calling the viewer, for instance join it or lock a mutex the worker holds
/// across a call: the worker's call waits for the GUI thread, which waits for the worker, and
/// both hang. Wait for such a worker with an event loop running (a QEventLoop that the worker's
/// QThread::finished quits), or end its viewer calls first. A call still waiting when the viewer
/// is destroyed is dropped, not carried out, and returns what a viewer without a widget returns:
/// false, 0, null, empty, invalid bounds, a triadLength() of 10, and for openVtkFile(),
/// setVtkMesh() and saveScreenshot() no lastError(). The host must keep the viewer alive until
/// each call it makes has begun: a call on a viewer already destroyed cannot be told apart.
///
/// The signals picked() and measured() are emitted on the GUI thread, from the handler of the
/// click, whichever thread drew what was picked or turned measure mode on; a receiver that lives
/// on another thread gets them through a queued connection, as Qt's AutoConnection arranges.
///
/// \b Lifetime. The widget is a Qt child of the parent given at construction, and Qt deletes it
/// with that parent; deleting the viewer leaves the widget and its last picture in place. When
/// the widget is deleted first (a closed tab or dock), getVtkView() returns null from then on
/// and every method does nothing, as on a viewer constructed without a widget parent.
///
/// \b Compatibility. openVtkFile() and setVtkMesh() once returned \c void. The return type is
/// not part of a member function's mangled name, so hosts built against the old header still
/// link and run against this library.
class SCENOVIS_EXPORT Scenovis : public QObject
{
  // For the picking, measuring and tool signals; adds no data member.
  Q_OBJECT

public:
  using PoseList = std::vector<Eigen::Isometry3d, Eigen::aligned_allocator<Eigen::Isometry3d>>;

  /// Creates the viewer as a Qt child of \a parent. When \a parent is a widget, the viewer also
  /// creates its render widget as a child of it; otherwise (null, or a QObject that is not a
  /// widget) the viewer has no widget, and all its methods do nothing.
  explicit Scenovis(QObject* parent);
  /// Leaves the widget, with what it shows, to its Qt parent.
  ~Scenovis() override;

  /// The render widget, owned by the parent given at construction, for the host to place in a
  /// layout (which may reparent it). Null without a widget parent, and once the widget has been
  /// deleted.
  QWidget* getVtkView();
  /// The reason the last openVtkFile(), setVtkMesh() or saveScreenshot() that the calling thread
  /// made on this viewer returned false, in one sentence that names the file and, where the
  /// reader knows it, the line; empty after a call that succeeded and before any such call. Each
  /// thread reads its own (see \b Threads).
  QString lastError() const;
  /// Sets the default OpenGL surface format that the render widget needs: OpenGL 3.2 core
  /// profile, 8-bit depth and alpha buffers, no multisampling. Call it from main() before the
  /// QApplication is constructed, on the thread that then constructs it: Qt gives widgets'
  /// contexts the default format of that moment. Without it a platform whose default context is
  /// OpenGL 2.1 or a compatibility profile (macOS, some drivers) gives VTK a context it cannot
  /// render with: the view stays black and VTK reports an unsupported OpenGL version. Drivers
  /// that offer a recent compatibility context (Mesa) work without it only by chance.
  static void setDefaultSurfaceFormat();

  /// Removes everything the view shows: scene objects and drawings. The camera, the background
  /// and the other viewers' scenes stay as they are. The drawings' items are gone with them; the
  /// scene objects (meshes, pose sequences, trajectories) stay recorded, off the screen, until
  /// the next load replaces them or remove() frees them.
  void clearVtkView();

  /// Reads the mesh file at \a path and shows its surface in light grey in place of this
  /// viewer's scene objects (meshes, pose sequences, trajectories); polylines, spray paths and
  /// axes stay. The camera is fitted to the whole scene.
  ///
  /// The reader is chosen by the last suffix, in any case: \c .obj, \c .off, anything else as
  /// STL (binary or ASCII). The path is passed to the reader in the local 8-bit encoding.
  ///
  /// The file is read first and the scene changed only when the read succeeded. Returns true
  /// when the new mesh is shown. Returns false, leaving the scene exactly as it was and setting
  /// lastError(), when \a path is empty, the file is missing, unreadable, a directory or
  /// malformed, when it holds no triangle, when a face names a vertex the file does not have,
  /// or when the viewer has no widget. A failed load writes at most one line to the Qt message
  /// handler (qWarning), never VTK's pipeline messages. Reads synchronously, on the GUI thread
  /// also when called from another (see \b Threads): a large file blocks the GUI thread until it
  /// is read.
  bool openVtkFile(const QString& path);
  /// Shows one mesh per part, in light grey with \a opacity (0 transparent to 1 opaque; values
  /// outside are clamped), in place of this viewer's scene objects. The camera is fitted once,
  /// to the whole scene after the last part.
  ///
  /// Part k is \a vertices[k], flat x, y, z floats, with \a faces[k], flat triangles of 0-based
  /// indices into that part's own vertices; one or two trailing values are ignored. With
  /// \a scaleBy1000 every coordinate is multiplied by 1000 (metres to millimetres). A triangle
  /// with an index that is negative or not below its part's vertex count is dropped, with one
  /// VTK warning per part; a part left without triangles is still added, showing nothing.
  ///
  /// Returns true when the parts are shown. Returns false, changing nothing and setting
  /// lastError(), when either outer list is empty, the two have different lengths (the reason
  /// gives both counts), or the viewer has no widget. The arrays are copied.
  bool setVtkMesh(const std::vector<std::vector<float>>& vertices,
                  const std::vector<std::vector<int>>& faces, float opacity, bool scaleBy1000);

  /// Draws \a points, in order, as one open cyan line 3 pixels wide; with \a showPointIds each
  /// point is labelled with its 0-based index: up to 50 points every point, above that each
  /// frame shows only the labels that fit without overlap (more as the view zooms in), and
  /// points at NaN or infinity get none. Adds to the view and replaces nothing; the
  /// camera does not move. An empty list draws nothing; one point draws only its label.
  /// Non-finite coordinates are drawn as given; a line whose extent is not finite is left out
  /// of later camera fits.
  void renderPolyline(const std::vector<QVector3D>& points, bool showPointIds);
  /// Draws \a points as one open line coloured by \a values, one per point in point order
  /// (a feed rate, a pressure), 3 pixels wide, with a scalar bar titled \a valueTitle; the colours
  /// blend along each segment. The map is ColourMap::Kind::FromValues; setColourMap() changes it,
  /// e.g. to tolerance bands. Adds to the view like the polyline above; no labels. A value count
  /// other than the point count draws nothing (lastItem() then returns 0) and gives one qWarning.
  void renderPolyline(const std::vector<QVector3D>& points, const std::vector<float>& values,
                      const QString& valueTitle);
  /// Draws the axis triad of every pose and a cyan line through the pose positions. Each
  /// non-null entry points to at least 12 doubles, a row-major [R | t] whose translation is
  /// elements 3, 7 and 11; the matrices are read during the call and not kept. Null entries
  /// are skipped (a null first entry draws no triads at all). Adds to the view; the camera does
  /// not move. An empty list draws nothing.
  void renderSprayPath(const std::vector<double*>& poses);

  /// Draws a tool path as a cyan line through the pose positions (the orientations are not
  /// shown) and records it as a scene object: it adds to the view, fits the camera, and goes
  /// with the next successful load of this viewer. The three methods draw the same; the name
  /// only says which process the host plans. An empty list changes nothing. Non-finite
  /// positions are drawn as given; a line whose extent is not finite is left out of camera fits.
  void renderGrindingSurfacing(const PoseList& poses);
  void renderSprayPainting(const PoseList& poses);
  void renderTireMachining(const PoseList& poses);
  /// The same tool paths, the line coloured by \a values, one per pose in pose order, with a
  /// scalar bar titled \a valueTitle, as renderPolyline() with values draws them. A value count
  /// other than the pose count draws nothing and gives one qWarning.
  void renderGrindingSurfacing(const PoseList& poses, const std::vector<float>& values,
                               const QString& valueTitle);
  void renderSprayPainting(const PoseList& poses, const std::vector<float>& values,
                           const QString& valueTitle);
  void renderTireMachining(const PoseList& poses, const std::vector<float>& values,
                           const QString& valueTitle);

  /// Draws a planned trajectory as a cyan line through its path points (x, y, z of each) and
  /// records it as a scene object, like the tool paths above. Both methods draw the same. An
  /// empty trajectory changes nothing. Non-finite points are treated as in the tool paths.
  void renderContourTrajectory(const tova_path_planning::TrajectoryInfo& trajectory);
  void renderZigzagTrajectory(const tova_path_planning::TrajectoryInfo& trajectory);

  /// Draws red, green and blue arrows along the X, Y and Z columns of every pose, 10 units long
  /// or as setTriadLength() set (times the column's length for X and Y), and fits the camera to the
  /// scene, also when nothing was drawn. Poses as for renderSprayPath(): 12 doubles, row-major [R |
  /// t], read at once; null entries skipped, a null first entry draws nothing. Adds to the view.
  void addAxis(const std::vector<double*>& poses);

  /// Draws the points as dots of a fixed size on screen (6 pixels across at the screen's own
  /// density; round and shaded as small balls where the GL driver gives points sprite
  /// coordinates, as every core-profile driver does, square otherwise), as one actor whatever
  /// their number. A cloud costs its float coordinates and values and no cells.
  /// Like a polyline, the cloud stays until clearVtkView, is not a scene object (a mesh load
  /// leaves it in place), and does not move the camera (unless it is the view's first drawing,
  /// see setViewDirection).
  ///
  /// Without values every point is orange (1.0, 0.55, 0.0), a colour no other drawing uses.
  /// With values, one per point in point order, each point is coloured by its value:
  /// - when the values have both signs, through a diverging map, blue below zero, white at zero,
  ///   red above, over a range symmetric about zero;
  /// - otherwise through a sequential map, dark violet at the low end to yellow at the high end.
  /// The range runs from the 2nd to the 98th percentile of the finite values (for signed values
  /// the larger of the two magnitudes on both sides; above two million values, of an evenly
  /// strided sample of a million), so a few outliers do not wash out the rest;
  /// values beyond it take the end colours. NaN and infinite values are grey (0.5, 0.5, 0.5).
  /// A scalar bar titled `valueTitle` (centred over the bar), with the range's numbers and a grey
  /// NaN swatch, stands at the view's right edge. Every item with values has its own bar; the
  /// bars of the visible ones are stacked from the top, in the order they were drawn, and go
  /// with their items. A title of more than 256 characters is cut to 255 and an ellipsis
  /// (see \b Text above).
  ///
  /// With a value count other than the point count nothing is drawn and one warning goes to
  /// qWarning; so too when memory runs out. An empty point list draws nothing. Coordinates and
  /// values are copied; the caller's vectors are not kept.
  void renderPointCloud(const std::vector<QVector3D>& points, const std::vector<float>& values = {},
                        const QString& valueTitle = {});
  /// The same, with the colour range given by the host instead of taken from the values: useful
  /// to compare clouds against one tolerance band, e.g. a scan before and after registration at
  /// (-2, 2) mm. The map is diverging, white at zero, when rangeLow < 0 < rangeHigh, and
  /// sequential otherwise. A range that is not finite or has rangeLow >= rangeHigh falls back to
  /// the values' own range.
  void renderPointCloud(const std::vector<QVector3D>& points, const std::vector<float>& values,
                        const QString& valueTitle, float rangeLow, float rangeHigh);

  /// Fits the camera to everything visible, keeping its direction of view, as the drawing
  /// methods that fit do. Nothing visible: the camera stays. Shows at the next repaint.
  void resetCamera();
  /// Looks along `direction` with `up` pointing up on screen, then fits as resetCamera does.
  /// Neither vector needs unit length; `up` is made perpendicular to `direction`. A zero or
  /// non-finite vector, or an `up` parallel to `direction`, leaves the camera as it is.
  /// Presets in a z-up machine cell:
  /// - top:       setViewDirection({0, 0, -1}, {0, 1, 0})
  /// - front:     setViewDirection({0, 1, 0}, {0, 0, 1})
  /// - isometric: setViewDirection({-1, -1, -1}, {0, 0, 1}), also the camera of a view's first
  ///   drawing.
  void setViewDirection(const QVector3D& direction, const QVector3D& up);
  /// The view's camera as it is now: as the last drawing's fit, setViewDirection(), setCamera()
  /// or the user's mouse left it. Save it to show the same view again later with setCamera(); a
  /// render-free read of a few numbers. A default Camera without a widget. Callable from any
  /// thread, like setCamera() (see \b Threads): both are carried out on the GUI thread.
  scenovis::Camera camera() const;
  /// Puts the camera where \a camera says, in place of the current one, without fitting it:
  /// the view shows what a view of the same scene and size showed with that camera. It replaces
  /// the fit of the view's first drawing (as setViewDirection() does), and the fit that a view
  /// not yet shown makes again when it is first shown; a later call that fits (a mesh load,
  /// resetCamera(), setViewDirection()) moves the camera again. The view up is made unit length
  /// and perpendicular to the direction of view; the near and far planes are fitted to what is
  /// visible. Both the view angle and the parallel scale are taken, whichever projection is
  /// chosen, so that a later switch of projection keeps a sensible one.
  ///
  /// Returns false, leaving the camera as it is, without a widget, or when a coordinate is NaN or
  /// infinite, the position is on the focal point, the view up is zero or along the direction of
  /// view, the view angle is not above 0 and below 180 degrees, or the parallel scale is not
  /// finite and above 0. Shows at the next turn of the event loop.
  bool setCamera(const scenovis::Camera& camera);
  /// Renders the view as it looks now and writes it as a PNG file to `path` (replacing a file
  /// there). The default `size`, QSize() (-1 x -1), takes the widget's size in device pixels;
  /// another size renders the view anew at that size, with text, line widths and point sizes
  /// scaled by the ratio of the heights, so 2400 x 1200 looks like 1200 x 600 at twice the
  /// resolution. The widget itself is left unchanged, also when the picture fails (e.g. memory
  /// runs out at 16384 x 16384): its size, DPI, line widths and point sizes are put back, and the
  /// next picture is made as if the failed one had not been asked for. Returns false, with the
  /// reason in lastError() and no file written, when there is no view, a side of any size other
  /// than the default is out of 1..16384 (0 x 600, -5 x -5 and 0 x 0 are refused, not taken for the
  /// default), the picture cannot be made, or the file cannot be written. Blocks the GUI thread
  /// for one render, also when called from another thread.
  ///
  /// A view that has never been shown (a tab the user has not opened) renders in an off-screen
  /// window of its own GL context, at the size its layout gives it (the default size) or at
  /// \a size, with the camera fitted as showing it would fit it: the same picture as after
  /// showing it. The widget stays hidden.
  bool saveScreenshot(const QString& path, const QSize& size = {});
  /// The same, and with \a withOverlays the host's Qt widgets laid over the view (its visible
  /// child widgets: captions, legends) are painted on top where they stand, scaled with the
  /// picture like its text. Without, the same as the call above.
  bool saveScreenshot(const QString& path, const QSize& size, bool withOverlays);

  /// \name Big scenes while the camera moves
  /// While the user moves the camera with the mouse (from the press of a drag to its release,
  /// and for each wheel step), every frame draws a reduced scene, so that it keeps up with the
  /// pointer: at most 20,000 triads (every n-th pose of each triad set and spray path, the same n
  /// for all), at most a million points of the clouds together (every n-th point, with its
  /// colour), and each mesh part of more than 200,000 triangles as a proxy clustered on a grid of
  /// 160 cells along its longest side, drawn in the part's plain colour (without its values).
  /// Items below these sizes, paths, labels and bars are drawn as they are. The frame after the
  /// release is the full scene, the same picture as with the reduction off; so is every frame
  /// that no drag is in progress for: the host's own renders, screenshots and the changes the
  /// drawing methods schedule.
  ///
  /// A part's proxy and a cloud's reduced points are built at the first frame of interaction that
  /// needs them (that frame takes the longer for it: in paths_bench, under a loaded llvmpipe, the
  /// first drag over 2M triangles and 5M points ran at about 0.9 s a frame against 0.76 s
  /// later) and kept with the item until it is removed or its data changes (setValues() on a
  /// cloud rebuilds it at the next drag). They cost memory of the order of the reduced data:
  /// the kept points with their values, the proxy's triangles. Triads cost nothing more.
  /// Callable from any thread, like every method (see \b Threads).
  /// @{

  /// Turns the reduction on (the default) or off for this viewer. Off, every frame during
  /// interaction draws the full scene, as before this setting existed; the proxies already built
  /// are kept until their items go. Shows from the next frame; a drag in progress goes on with the
  /// new setting. Does nothing without a widget.
  void setInteractiveReduction(bool on);
  /// Whether frames during interaction draw the reduced scene; false without a widget.
  bool interactiveReduction() const;
  /// @}

  /// \name Handles on what is drawn
  /// Callable from any thread, like every method (see \b Threads). Each returns false, changing
  /// nothing, for an id
  /// that this viewer does not know (0, removed, never given out, or another viewer's) and for a
  /// viewer without a widget. A change shows at the next turn of the event loop; none moves the
  /// camera.
  /// @{

  /// The id of the item the last drawing call that the calling thread made on this viewer added
  /// (the last part's for setVtkMesh()); 0 when that call drew nothing (a failed load included),
  /// after clearVtkView() by any thread, and before the thread's first drawing call. Each thread
  /// reads its own, so a worker's draw-then-lastItem() is never another thread's item.
  int lastItem() const;
  /// Every item of this view, in drawing order: meshes, paths, triads, clouds, including the
  /// scene objects that clearVtkView() took off the screen but keeps recorded.
  std::vector<scenovis::Item> items() const;
  /// Shows or hides the item, its labels and its scalar bar; a hidden item takes no part in the
  /// camera fits and in bounds(). The bars of the items still visible close up.
  bool setVisible(int id, bool visible);
  /// Takes the item off the screen and frees it: its actors, the data it was drawn from and its
  /// GL buffers. A scene object that clearVtkView() left recorded is freed the same way. The id
  /// is unknown from then on.
  bool remove(int id);
  /// Draws the whole item in one colour (its alpha is ignored; see setOpacity()), also a triad
  /// set, whose arrows then lose their axis colours, and an item coloured by value, whose bar
  /// goes until setColourMap() colours it by its values again. A spray path colours its line;
  /// its triads keep their axis colours.
  bool setColor(int id, const QColor& colour);
  /// 0 transparent to 1 opaque; values outside are clamped. False for a non-finite opacity.
  bool setOpacity(int id, double opacity);
  /// The size of the item's points in pixels of a screen of ordinary density (device pixels on a
  /// high-DPI screen scale it, as for every drawing). Shows on point clouds. False unless
  /// \a size is finite and above 0.
  bool setPointSize(int id, float size);
  /// The width of the item's lines (paths, polylines, triads; a mesh's edges if a host shows
  /// them), in pixels as setPointSize(). False unless \a width is finite and above 0.
  bool setLineWidth(int id, float width);
  /// Renames the item as items() lists it; the picture does not change.
  bool setName(int id, const QString& name);

  /// The length in host units of the arrows of the triads drawn from now on by addAxis() and
  /// renderSprayPath(); those drawn before keep theirs. The default is 10. False, keeping the
  /// length, unless \a length is finite and above 0.
  bool setTriadLength(double length);
  /// The length the next triads get.
  double triadLength() const;

  /// The union of the extents of the visible items, in host units; not valid when no visible
  /// item has a finite extent. Use it, for instance, to choose a triad length for the part.
  scenovis::Bounds bounds() const;
  /// The extent of one item, visible or not; not valid for an unknown id or an item without a
  /// finite extent.
  scenovis::Bounds bounds(int id) const;
  /// @}

  /// \name Colour by value
  /// @{

  /// Colours the item by one value per point of the data it was drawn from: a mesh part's
  /// vertices, a path's points (poses, path points), a cloud's points. The colours blend across
  /// each triangle and segment. \a valueTitle titles the item's own scalar bar (see
  /// renderPointCloud() for the stacking). Replaces the item's values and map; the map is
  /// ColourMap::Kind::FromValues. The values are copied. False, changing nothing, for an unknown
  /// id, a triad set or spray path, or a value count other than the item's point count.
  bool setValues(int id, const std::vector<float>& values, const QString& valueTitle);
  /// The same, over the host's range [\a low, \a high]: diverging when low < 0 < high, else
  /// sequential, values beyond it in the below- and above-range colours. False also for a range
  /// that is not finite or has low >= high.
  bool setValues(int id, const std::vector<float>& values, const QString& valueTitle, float low,
                 float high);
  /// Recolours an item that has values through \a map (e.g. ColourMap::toleranceBands(-0.1, 0.1,
  /// 0.05)), and shows its bar again after setColor(). False for an item without values, or a
  /// map whose range is not finite, has low >= high, or (bands) a negative or non-finite warning.
  bool setColourMap(int id, const scenovis::ColourMap& map);
  /// @}

  /// \name Picking and measuring
  /// A left click without drag on the view picks what lies under the pointer: the left button
  /// still rotates the camera when it is dragged. A press and release less than 4 pixels apart
  /// (pixels of a screen of ordinary density) and within half a second is a click; a longer or
  /// farther one is a drag and picks nothing. The first pick of an item builds its index once
  /// (a static cell locator for a mesh part, a static point locator for a cloud or path; about a
  /// second for 2M triangles or 5M points, and memory of the order of the item's own
  /// connectivity), which the item keeps until it is removed or replaced; each pick after that
  /// follows the ray through the pixel in the index, in milliseconds. Triad sets are never
  /// picked; hidden items, scene objects cleared off the screen, and what a section plane cuts
  /// away are not either. The signals are emitted on the GUI thread, from the event handler of
  /// the click; pickAt() and measure mode may be used from any thread (see \b Threads).
  /// @{

  /// What lies under \a position (logical pixels of the widget, origin at its top left, as
  /// Qt's mouse events give them): the nearest hit along the ray from the camera through that
  /// pixel. Mesh parts are hit on their triangles; clouds and paths (polylines, tool paths,
  /// trajectories, spray paths) on their points, within 5 pixels of the pointer (a cloud's dots
  /// are 6 across), not on the segments between them. A Pick with item 0 when nothing is hit or
  /// the viewer has no widget. The view should have been rendered at its current size (it is
  /// once it has been shown); the camera is the one of the last change.
  scenovis::Pick pickAt(const QPoint& position) const;
  /// With \a on, every second pick closes a measurement: a yellow line from the first pick's
  /// point to the second's, labelled with its length in host units (up to six significant
  /// digits), replaces the previous measurement's line, and measured() is emitted after picked().
  /// Turning it off forgets a first pick and takes the line away. Off by default. The line is no
  /// item: it is not listed by items(), takes no part in camera fits, and clearVtkView() leaves
  /// it. Does nothing without a widget.
  void setMeasureMode(bool on);
  bool measureMode() const;
  /// @}

  /// \name Section planes
  /// One plane per view, which cuts every mesh part and point cloud of the view, also those
  /// drawn after it was set, until clearSectionPlane(). Paths and triads are not cut. The cut is
  /// made by the GL clipping of each item's mapper: the data is not copied, and moving the plane
  /// costs no rebuild of what is drawn. Each cut mesh part shows its outline along the plane as
  /// magenta lines, 3 pixels wide, computed from the part's triangles; a part keeps what makes
  /// the cut fast (its triangles' corners, about 24 bytes a triangle, and a float per vertex), so
  /// the first plane on a part costs a pass over its cells and each move one parallel pass over
  /// its points and triangles (tens of milliseconds for 2M triangles). Picks see only what the
  /// plane leaves. Callable from any thread (see \b Threads); the cuts are made on the GUI
  /// thread.
  /// @{

  /// Cuts the view at the plane through \a origin (host units) with \a normal (any length):
  /// what lies on the side the normal points to stays, the rest is cut away. Replaces the
  /// previous plane. Returns false, changing nothing, for a zero or non-finite normal, a
  /// non-finite origin, or a viewer without a widget.
  bool setSectionPlane(const QVector3D& origin, const QVector3D& normal);
  /// Shows the whole items again and takes the outlines away. Does nothing without a plane.
  void clearSectionPlane();
  /// The outline of the cut on the mesh part \a id, in host units: ordered polylines, each a
  /// chain of points along the plane; a closed loop (the section of a closed part) ends with its
  /// first point again. Empty without a plane, when the plane misses the part, and for an id
  /// that is not a mesh part of this viewer shown on the screen. The points are copied.
  std::vector<std::vector<QVector3D>> sectionOutline(int id) const;
  /// @}

  /// \name The tool on its path
  /// A view has one tool, which moves along one tool path: the path is drawn as a cyan line
  /// through the pose positions, 3 pixels wide; the trail, a lime line 5 pixels wide over it,
  /// covers the poses already run, from the first to the tool's; and the marker shows the tool
  /// at its pose: by default an axis triad (red, green and blue arrows along the tool's X, Y and
  /// Z, as long as triadLength() was when the path was set), or the host's mesh (setToolMesh()).
  ///
  /// A move changes the marker's transformation and the length of the trail, and nothing else:
  /// no data is rebuilt, copied or allocated, so a step costs the same (microseconds) on a path
  /// of ten poses or of a million. The picture follows at the next turn of the event loop, as
  /// after every change; moves within one turn share one render, which sends the trail's point
  /// indices to the GPU again (as for any changed line). toolPositionChanged() reports
  /// every move that changes the index, once, whatever made it.
  ///
  /// The path is an item (ItemKind::ToolPath, named "tool path"): setVisible() shows or hides
  /// the path with its trail and marker; setColor(), setValues(), setColourMap(), setOpacity()
  /// and setLineWidth() act on the path line, not on the trail or the marker; a click picks the
  /// path's poses (PickElement::PoseIndex). remove() of its id, clearVtkView() and the next
  /// setToolPath() take the path, its trail and marker away and stop a playback; a mesh load
  /// leaves them (a tool path is a drawing, not a scene object). The marker's shape belongs to
  /// the view and stays for the next path.
  ///
  /// Callable from any thread, like every method (see \b Threads above); the signal is emitted
  /// on the GUI thread, from within the call that moved the tool or from the playback's timer.
  /// @{

  /// Makes \a poses the view's tool path, in place of the previous one, and puts the tool at
  /// the first pose (toolPositionChanged(0) is emitted). Each pose is the tool's frame in host
  /// units: its translation the tool's point, its rotation the tool's axes. The poses are copied.
  /// lastItem() gives the path's id. The camera does not move, unless the path is the view's
  /// first drawing (see setViewDirection()). Costs one pass over the poses and about 170 bytes a
  /// pose.
  ///
  /// Returns false, changing nothing (the previous path, its position and playback stay;
  /// lastItem() is 0, as after every drawing call that draws nothing), for an empty list, a pose
  /// with a NaN or infinite element, or a viewer without a widget; so too, with one qWarning,
  /// when memory for the path runs out.
  bool setToolPath(const PoseList& poses);
  /// Moves the tool to pose \a index (0-based) of the tool path: the marker takes that pose and
  /// the trail covers poses 0 to \a index. During a playback the playback goes on from there.
  /// Emits toolPositionChanged() when the index differs from the tool's. Returns false, changing
  /// nothing, without a tool path or for an index outside it.
  bool setToolPosition(int index);
  /// The tool's pose index; -1 without a tool path (also after remove() or clearVtkView() took
  /// it away).
  int toolPosition() const;
  /// Plays the tool path: the tool moves from its pose toward the last one at the pace that
  /// takes \a seconds for the whole path (first pose to last), and stops there; from the last
  /// pose it starts again at the first. Driven by a precise QTimer of the viewer at 60 Hz; at
  /// each tick the index is computed from the time elapsed since the start, so a path of more
  /// poses than frames skips poses (a 100,000-pose path played in 10 s moves about 170 poses a
  /// frame) and a slow frame delays no later one: the last pose is reached at the first tick after
  /// the duration, one frame late at most. Only the ticks that change the index emit
  /// toolPositionChanged(). Calling it again during a playback restarts the pace from where the
  /// tool is. Returns false, changing nothing, without a tool path or for a duration that is not
  /// finite and above 0.
  bool playToolPath(double seconds);
  /// Stops a playback where the tool is; the tool stays there until moved or played again.
  /// Does nothing when no playback runs.
  void pauseToolPath();
  /// Whether a playback runs: true from playToolPath() until the last pose is reached,
  /// pauseToolPath(), or the path is taken away.
  bool toolPathPlaying() const;
  /// Shows the tool as a mesh instead of the triad, in a steel blue-grey surface, for this
  /// path and the following ones. \a vertices are flat x, y, z floats in the tool's own
  /// coordinates (host units; the pose puts them in the scene), \a faces flat triangles of
  /// 0-based indices into them. The arrays are copied. Returns false, keeping the marker as it
  /// is, when either list is empty or not a whole number of triples, a coordinate is NaN or
  /// infinite, an index is negative or not below the vertex count, or the viewer has no widget;
  /// so too, with one qWarning, when memory for the mesh runs out.
  bool setToolMesh(const std::vector<float>& vertices, const std::vector<int>& faces);
  /// Shows the tool as the triad again. Does nothing when it is one.
  void clearToolMesh();
  /// @}

Q_SIGNALS:
  /// A click without drag hit \a pick (see pickAt()); no signal when the click hit nothing.
  void picked(const scenovis::Pick& pick);
  /// Measure mode's second pick: from the first point to the second, and the distance between
  /// them in host units.
  void measured(const QVector3D& from, const QVector3D& to, double length);
  /// The tool moved to pose \a index of the tool path: once per change of the index, from
  /// setToolPath(), setToolPosition() or a playback's tick (see playToolPath()). Connect a slider
  /// or a readout to keep them in step; a handler may pause, move or remove the tool.
  void toolPositionChanged(int index);

private:
  // The view holds this viewer's scene; the registry is the process-wide interface to it.
  scenovis::VTKWidget* view = nullptr;
  scenovis::SceneRegistry* registry = nullptr;
};
