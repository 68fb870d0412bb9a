#include "MeshLoading.h"

#include "MeshValidity.h"
#include "SceneColours.h"
#include "SceneRegistry.h"
#include "TriangleMeshBuilder.h"
#include "VTKWidget.h"
#include "vtkBoundedOBJReader.h"
#include "vtkBoundedPLYReader.h"
#include "vtkBoundedSTLReader.h"
#include "vtkOFFReader.h"

#include <QByteArray>
#include <QFileInfo>
#include <QtGlobal>
#include <vtkActor.h>
#include <vtkAlgorithm.h>
#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkExecutive.h>
#include <vtkNew.h>
#include <vtkOutputWindow.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

namespace scenovis
{

namespace
{

/// Finds the first id of any cell that is not one of the mesh's points, for the message; false
/// when there is none. (Every id, -1 included, can be the bad one, so none can mean "all valid".)
bool findInvalidPointId(vtkPolyData* mesh, vtkIdType& invalid)
{
  const vtkIdType pointCount = mesh->GetNumberOfPoints();
  for (vtkCellArray* cells :
       {mesh->GetVerts(), mesh->GetLines(), mesh->GetPolys(), mesh->GetStrips()})
  {
    if (!cells)
    {
      continue;
    }
    vtkDataArray* ids = cells->GetConnectivityArray();
    for (vtkIdType i = 0; i < ids->GetNumberOfValues(); ++i)
    {
      const auto id = static_cast<vtkIdType>(ids->GetComponent(i, 0));
      if (id < 0 || id >= pointCount)
      {
        invalid = id;
        return true;
      }
    }
  }
  return false;
}

/// What one reader and its executive report while they read. Observing both keeps the messages
/// off VTK's output window: the reader's reason becomes the viewer's last error, and the
/// executive's dump of the failed pipeline request is of no use to a host.
class ReadMessages
{
public:
  explicit ReadMessages(vtkAlgorithm* reader) : reader(reader), executive(reader->GetExecutive())
  {
    callback->SetClientData(this);
    callback->SetCallback(&ReadMessages::record);
    for (vtkObject* source : {static_cast<vtkObject*>(reader), static_cast<vtkObject*>(executive)})
    {
      source->AddObserver(vtkCommand::ErrorEvent, callback);
      source->AddObserver(vtkCommand::WarningEvent, callback);
    }
  }
  ~ReadMessages()
  {
    reader->RemoveObserver(callback);
    executive->RemoveObserver(callback);
  }
  ReadMessages(const ReadMessages&) = delete;
  ReadMessages& operator=(const ReadMessages&) = delete;

  /// The reader's first error, else the executive's, without VTK's location and object prefix.
  std::string error() const { return readerError.empty() ? pipelineError : readerError; }

  /// Hands the warnings of a read that succeeded on to VTK's output window, as VTK would have.
  void forwardWarnings() const
  {
    for (const std::string& warning : warnings)
    {
      vtkOutputWindow::GetInstance()->DisplayWarningText(warning.c_str());
    }
  }

private:
  static void record(vtkObject* caller, unsigned long event, void* clientData, void* callData)
  {
    auto* self = static_cast<ReadMessages*>(clientData);
    const std::string text = callData ? messageText(static_cast<const char*>(callData)) : "";
    if (event == vtkCommand::WarningEvent)
    {
      self->warnings.push_back(text);
      return;
    }
    std::string& error = caller == self->reader ? self->readerError : self->pipelineError;
    if (error.empty())
    {
      error = text;
    }
  }

  /// "ERROR: In file.cxx, line 12\nvtkSTLReader (0x...): reason\n\n" becomes "reason".
  static std::string messageText(std::string text)
  {
    const std::size_t prefix = text.find("): ");
    if (prefix != std::string::npos && text.rfind(" (0x", prefix) != std::string::npos)
    {
      text.erase(0, prefix + 3);
    }
    for (char& c : text)
    {
      if (c == '\n' || c == '\r')
      {
        c = ' ';
      }
    }
    while (!text.empty() && text.back() == ' ')
    {
      text.pop_back();
    }
    return text;
  }

  vtkAlgorithm* reader;
  vtkExecutive* executive;
  vtkNew<vtkCallbackCommand> callback;
  std::string readerError;
  std::string pipelineError;
  std::vector<std::string> warnings;
};

/// A reader's reason as one sentence that names the file: the viewer's own readers name it
/// already, VTK's do not always.
QString failureReason(const QString& path, const std::string& reason)
{
  // A reader may quote what it could not parse; a message for the host's user keeps none of
  // a binary file's bytes and stays one line of reasonable length.
  constexpr int longest = 300;
  QString sentence = QString::fromLocal8Bit(reason.c_str()).left(longest);
  for (QChar& c : sentence)
  {
    if (!c.isPrint())
    {
      c = QLatin1Char('?');
    }
  }
  if (sentence.isEmpty())
  {
    sentence = QStringLiteral("the reader reported no reason");
  }
  if (!sentence.contains(path))
  {
    sentence = QStringLiteral("Cannot load %1: %2").arg(path, sentence);
  }
  if (!sentence.endsWith(QLatin1Char('.')))
  {
    sentence += QLatin1Char('.');
  }
  return sentence;
}

/// Runs a reader that was given its file name, and keeps its output only when the read
/// succeeded and yielded triangles. Works for any reader that produces poly data.
MeshRead readMesh(vtkAlgorithm* reader, const QString& path, bool idsChecked)
{
  ReadMessages messages(reader);
  // The executive's result, not only the messages: a host may have turned VTK's error
  // messages off altogether.
  const bool updated = reader->GetExecutive()->Update() != 0;
  vtkPolyData* output = vtkPolyData::SafeDownCast(reader->GetOutputDataObject(0));
  if (!updated || !messages.error().empty() || !output)
  {
    return {nullptr, failureReason(path, messages.error())};
  }
  if (output->GetNumberOfPolys() + output->GetNumberOfStrips() == 0)
  {
    return {nullptr, QStringLiteral("File %1 holds no mesh: it has no triangle.").arg(path)};
  }
  // The last guard for every reader: a cell naming a point the mesh does not have would be
  // drawn outside its arrays. The file is refused as the OFF reader refuses it; the id that the
  // message names is searched for only then.
  if (!idsChecked && !allPointIdsValid(output))
  {
    vtkIdType invalid = 0;
    findInvalidPointId(output, invalid);
    return {nullptr, QStringLiteral("File %1 has a face naming vertex %2 of its %3 vertices; the "
                                    "mesh is not shown.")
                         .arg(path)
                         .arg(invalid)
                         .arg(output->GetNumberOfPoints())};
  }
  messages.forwardWarnings();
  // The reader's arrays themselves, detached from its pipeline: copying them would cost as much
  // as reading a binary file again.
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  mesh->ShallowCopy(output);
  return {mesh, QString()};
}

/// Runs a fresh reader of the given class on the file.
template <typename Reader> MeshRead readWith(const QString& path, const QByteArray& fileName)
{
  vtkNew<Reader> reader;
  reader->SetFileName(fileName.constData());
  // The OFF reader checks every index as it reads it: its output needs no second look.
  return readMesh(reader, path, std::is_same<Reader, vtkOFFReader>::value);
}

/// What cannot be a mesh file, told before any reader sees it: a reader handed a directory
/// reports something obscure or nothing at all, one handed a device may read forever.
QString unreadableReason(const QString& path)
{
  const QFileInfo file(path);
  if (!file.exists())
  {
    return QStringLiteral("File %1 not found.").arg(path);
  }
  if (file.isDir())
  {
    return QStringLiteral("%1 is a directory, not a mesh file.").arg(path);
  }
  // A device or a pipe may never end (/dev/zero) or never answer.
  if (!file.isFile())
  {
    return QStringLiteral("%1 is not a regular file.").arg(path);
  }
  if (!file.isReadable())
  {
    return QStringLiteral("File %1 cannot be opened for reading.").arg(path);
  }
  return QString();
}

} // namespace

MeshRead readMeshFile(const QString& path)
{
  const QString unreadable = unreadableReason(path);
  if (!unreadable.isEmpty())
  {
    return {nullptr, unreadable};
  }
  const QString suffix = QFileInfo(path).suffix();
  const QByteArray fileName = path.toLocal8Bit();
  if (suffix.compare(QLatin1String("obj"), Qt::CaseInsensitive) == 0)
  {
    return readWith<vtkBoundedOBJReader>(path, fileName);
  }
  if (suffix.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
  {
    return readWith<vtkOFFReader>(path, fileName);
  }
  if (suffix.compare(QLatin1String("ply"), Qt::CaseInsensitive) == 0)
  {
    return readWith<vtkBoundedPLYReader>(path, fileName);
  }
  return readWith<vtkBoundedSTLReader>(path, fileName);
}

void addMeshParts(VTKWidget* view, SceneRegistry* registry,
                  const std::vector<std::vector<float>>& vertices,
                  const std::vector<std::vector<int>>& faces, float opacity, bool scaleBy1000)
{
  for (std::size_t part = 0; part < vertices.size(); ++part)
  {
    TriangleMesh mesh = buildTriangleMesh(vertices[part], faces[part], scaleBy1000);
    if (mesh.droppedTriangles > 0)
    {
      vtkGenericWarningMacro(<< "setVtkMesh: part " << part << " has " << mesh.droppedTriangles
                             << " triangle(s) with a vertex index that is negative or not below"
                             << " its " << mesh.polyData->GetNumberOfPoints()
                             << " vertices; they were dropped.");
    }
    vtkSmartPointer<vtkActor> actor =
        recordSceneObject(view, registry, mesh.polyData, meshColour[0], meshColour[1],
                          meshColour[2], ItemKind::Mesh, QStringLiteral("mesh part %1").arg(part));
    actor->GetProperty()->SetOpacity(double(opacity));
  }
  // One fit for the whole call: a fit per part visits every part added before it.
  view->resetCamera();
}

} // namespace scenovis
