#include "OffFile.h"

#include <QSaveFile>

#include <cstdio>

bool writeOffFile(const workpiece::SurfaceMesh& mesh, const QString& path, QString* error)
{
  // QSaveFile renames into place on commit, so an interrupted run never leaves half a mesh
  // in the cache for the next run to load.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
  {
    if (error)
    {
      *error = file.errorString();
    }
    return false;
  }

  QByteArray text;
  text.reserve(mesh.vertexCount() * 32 + mesh.triangleCount() * 24 + 64);
  text += "OFF\n";
  text += QByteArray::number(mesh.vertexCount()) + ' ' + QByteArray::number(mesh.triangleCount()) +
          " 0\n";
  char line[96];
  for (std::size_t i = 0; i + 2 < mesh.vertices.size(); i += 3)
  {
    const int n = std::snprintf(line, sizeof line, "%.6g %.6g %.6g\n", mesh.vertices[i],
                                mesh.vertices[i + 1], mesh.vertices[i + 2]);
    text.append(line, n);
  }
  for (std::size_t i = 0; i + 2 < mesh.faces.size(); i += 3)
  {
    const int n = std::snprintf(line, sizeof line, "3 %d %d %d\n", mesh.faces[i], mesh.faces[i + 1],
                                mesh.faces[i + 2]);
    text.append(line, n);
  }

  if (file.write(text) != text.size() || !file.commit())
  {
    if (error)
    {
      *error = file.errorString();
    }
    return false;
  }
  return true;
}
