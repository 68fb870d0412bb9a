/*
 * Turns a Session into indented JSON on disk and back, checking everything on the way in. Saving
 * builds one root object with nested camera and section objects and replaces the target file in a
 * single step. Loading goes from the cheapest test to the most detailed: size, JSON syntax,
 * format, version, then field by field through FieldReader. The first failure stops the rest and
 * supplies the error text. Key names are repeated in the writing and the reading code, so both
 * must change together.
 */
#include "SessionFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>

namespace
{

const QString formatName = QStringLiteral("scenovis-inspect session");
// 1 << 20 is 1,048,576 bytes; a file of exactly that size is still read.
constexpr qint64 maxSessionBytes = 1 << 20;

QJsonArray numbers(const double* values, int count)
{
  QJsonArray array;
  for (int i = 0; i < count; ++i)
  {
    array.append(values[i]);
  }
  return array;
}

// Vectors become three-element arrays, the shape that FieldReader::numbers demands when readCamera
// reads them back.
QJsonObject cameraObject(const scenovis::Camera& c)
{
  return {{QStringLiteral("position"), numbers(c.position.data(), 3)},
          {QStringLiteral("focalPoint"), numbers(c.focalPoint.data(), 3)},
          {QStringLiteral("viewUp"), numbers(c.viewUp.data(), 3)},
          {QStringLiteral("parallelProjection"), c.parallelProjection},
          {QStringLiteral("viewAngle"), c.viewAngle},
          {QStringLiteral("parallelScale"), c.parallelScale}};
}

/// Reads the fields of a session object, naming the first that is missing or malformed.
struct FieldReader
{
  // Held by reference, so the object must be a named variable that outlives the reader, not a
  // temporary.
  const QJsonObject& object;
  QString problem;

  bool string(const char* key, QString& into)
  {
    const QJsonValue v = object.value(QLatin1String(key));
    // A missing key yields an undefined value, which fails the type test just as a wrong type
    // does.
    if (!v.isString() || v.toString().isEmpty())
    {
      return fail(key, "a file name");
    }
    into = v.toString();
    return true;
  }
  bool number(const char* key, double& into)
  {
    const QJsonValue v = object.value(QLatin1String(key));
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
    {
      return fail(key, "a finite number");
    }
    into = v.toDouble();
    return true;
  }
  // N is the exact length required: 12 for the pose, 3 for a vector. Elements before a bad one are
  // already stored when this fails, so callers must not use the target after false.
  template <typename T, std::size_t N> bool numbers(const char* key, std::array<T, N>& into)
  {
    const QJsonValue v = object.value(QLatin1String(key));
    if (!v.isArray() || v.toArray().size() != static_cast<int>(N))
    {
      return fail(key, N == 12 ? "12 numbers" : "3 numbers");
    }
    const QJsonArray a = v.toArray();
    for (std::size_t i = 0; i < N; ++i)
    {
      if (!a[static_cast<int>(i)].isDouble() || !std::isfinite(a[static_cast<int>(i)].toDouble()))
      {
        return fail(key, N == 12 ? "12 numbers" : "3 numbers");
      }
      into[i] = static_cast<T>(a[static_cast<int>(i)].toDouble());
    }
    return true;
  }
  // The result is false in every case, so a check can record its reason and fail in one
  // expression.
  bool fail(const char* key, const char* what)
  {
    problem = QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(what));
    return false;
  }
};

/// The camera of a version 2 file; false with the first field that is missing or malformed.
bool readCamera(const QJsonObject& root, scenovis::Camera& camera, QString& problem)
{
  const QJsonValue value = root.value(QStringLiteral("camera"));
  // A value that is not an object converts to an empty one, so the test for that has to look at
  // the value itself.
  const QJsonObject object = value.toObject();
  FieldReader read{object, {}};
  bool ok = value.isObject() || read.fail("camera", "an object");
  ok = ok && read.numbers("position", camera.position) &&
       read.numbers("focalPoint", camera.focalPoint) && read.numbers("viewUp", camera.viewUp) &&
       read.number("viewAngle", camera.viewAngle) &&
       read.number("parallelScale", camera.parallelScale);
  const QJsonValue parallel = object.value(QStringLiteral("parallelProjection"));
  if (ok && !parallel.isBool())
  {
    ok = read.fail("parallelProjection", "true or false");
  }
  if (ok && !(camera.viewAngle > 0 && camera.viewAngle < 180))
  {
    ok = read.fail("viewAngle", "an angle above 0 and below 180 degrees");
  }
  if (ok && !(camera.parallelScale > 0))
  {
    ok = read.fail("parallelScale", "above 0");
  }
  if (!ok)
  {
    // Field names get their parent as a prefix by replacing the opening quote: "viewAngle" becomes
    // "camera.viewAngle". A message about the camera object itself stays as it is.
    problem = read.problem.startsWith(QLatin1String("\"camera\""))
                  ? read.problem
                  : read.problem.replace(0, 1, QStringLiteral("\"camera."));
    return false;
  }
  camera.parallelProjection = parallel.toBool();
  return true;
}

} // namespace

bool saveSession(const QString& path, const Session& s, QString& error)
{
  QJsonObject section{{QStringLiteral("enabled"), s.section},
                      {QStringLiteral("axis"), s.sectionAxis},
                      {QStringLiteral("at"), s.sectionAt}};
  // The pose is stored as float but numbers() takes doubles. Widening is exact, so the cast back
  // to float on loading can restore the same values.
  double pose[12];
  for (int i = 0; i < 12; ++i)
  {
    pose[i] = s.pose[i];
  }
  // Input paths are made absolute against the current directory, so the session can be opened from
  // another one. The camera is written whatever hasCamera says.
  const QJsonObject root{{QStringLiteral("format"), formatName},
                         {QStringLiteral("version"), sessionVersion},
                         {QStringLiteral("model"), QFileInfo(s.model).absoluteFilePath()},
                         {QStringLiteral("scan"), QFileInfo(s.scan).absoluteFilePath()},
                         {QStringLiteral("pose"), numbers(pose, 12)},
                         {QStringLiteral("lower"), s.lower},
                         {QStringLiteral("upper"), s.upper},
                         {QStringLiteral("motions"), s.motions},
                         {QStringLiteral("viewDirection"), numbers(s.viewDirection.data(), 3)},
                         {QStringLiteral("viewUp"), numbers(s.viewUp.data(), 3)},
                         {QStringLiteral("camera"), cameraObject(s.camera)},
                         {QStringLiteral("section"), section}};
  // The data goes to a temporary file that commit() moves into place, so an existing session
  // survives a failed write.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(QJsonDocument(root).toJson(QJsonDocument::Indented)) < 0 || !file.commit())
  {
    error = QStringLiteral("Cannot write the session %1: %2.").arg(path, file.errorString());
    return false;
  }
  return true;
}

bool loadSession(const QString& path, Session& session, QString& error)
{
  const QString name = QFileInfo(path).fileName();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
  {
    error = QStringLiteral("Cannot open the session %1: %2.").arg(name, file.errorString());
    return false;
  }
  // Checked before readAll(), so an oversized file is never loaded into memory.
  if (file.size() > maxSessionBytes)
  {
    error = QStringLiteral("The session %1 is larger than a session can be (%2 bytes).")
                .arg(name)
                .arg(file.size());
    return false;
  }
  QJsonParseError parse;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
  if (parse.error != QJsonParseError::NoError)
  {
    error = QStringLiteral("The session %1 is damaged: %2 at byte %3.")
                .arg(name, parse.errorString())
                .arg(parse.offset);
    return false;
  }
  if (!document.isObject() || document.object().value(QStringLiteral("format")) != formatName)
  {
    error = QStringLiteral("%1 is not a scenovis-inspect session.").arg(name);
    return false;
  }
  const QJsonObject root = document.object();
  const QJsonValue version = root.value(QStringLiteral("version"));
  // Compared as doubles, so 1.5 is refused instead of being truncated to 1.
  if (!version.isDouble() || (version.toDouble() != 1 && version.toDouble() != sessionVersion))
  {
    error = QStringLiteral(
                "The session %1 has version %2; this scenovis-inspect reads versions 1 and %3.")
                .arg(name, version.isDouble() ? QString::number(version.toDouble())
                                              : QStringLiteral("(none)"))
                .arg(sessionVersion);
    return false;
  }
  Session s;
  FieldReader read{root, {}};
  const QJsonObject sectionObject = root.value(QStringLiteral("section")).toObject();
  FieldReader readSection{sectionObject, {}};
  // Read as a double so that a fractional axis such as 1.5 fails the comparison below; the later
  // cast to int then loses nothing.
  double axis = 0;
  bool ok = read.string("model", s.model) && read.string("scan", s.scan) &&
            read.numbers("pose", s.pose) && read.number("lower", s.lower) &&
            read.number("upper", s.upper) && read.string("motions", s.motions) &&
            read.numbers("viewDirection", s.viewDirection) && read.numbers("viewUp", s.viewUp);
  if (ok && !root.value(QStringLiteral("section")).isObject())
  {
    ok = read.fail("section", "an object");
  }
  if (ok)
  {
    const QJsonValue enabled = sectionObject.value(QStringLiteral("enabled"));
    if (!enabled.isBool())
    {
      ok = readSection.fail("section.enabled", "true or false");
    }
    else
    {
      s.section = enabled.toBool();
      ok = readSection.number("axis", axis) && readSection.number("at", s.sectionAt);
      if (ok && axis != 0 && axis != 1 && axis != 2)
      {
        ok = readSection.fail("section.axis", "0, 1 or 2");
      }
    }
  }
  // A version 1 file skips this, leaving hasCamera false and the camera at its defaults.
  if (ok && version.toDouble() >= 2)
  {
    ok = readCamera(root, s.camera, read.problem);
    s.hasCamera = ok;
  }
  // An empty band is refused too: lower and upper both 0.1 fail.
  if (ok && !(s.lower < s.upper))
  {
    ok = read.fail("lower", "below \"upper\"");
  }
  if (!ok)
  {
    // Checking stops at the first failure, so only one of the two readers holds a reason.
    error = QStringLiteral("The session %1 is damaged: %2.")
                .arg(name, read.problem.isEmpty() ? readSection.problem : read.problem);
    return false;
  }
  s.sectionAxis = static_cast<int>(axis);
  // The caller's session is assigned only here, after every check has passed.
  session = s;
  return true;
}
