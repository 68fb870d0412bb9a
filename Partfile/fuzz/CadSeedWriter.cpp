// Writes CAD models with OpenCASCADE's own writers: cad_seed_writer DIR [HOLES].
// DIR receives small STEP seeds (a box with a hole, a cylinder, a sphere, a box in inches) and
// their IGES twins; with HOLES, also plate.step, a plate drilled HOLES x HOLES times, a model
// large enough to time a read with.
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRep_Builder.hxx>
#include <IGESControl_Controller.hxx>
#include <IGESControl_Writer.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <STEPControl_Writer.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax2.hxx>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// The unit is a process-wide setting, so it is put back to millimetres whether or not the write
// succeeds; otherwise a model written in inches would affect the next one.
bool writeStep(const TopoDS_Shape& shape, const std::string& path, const char* unit = "MM")
{
  STEPControl_Writer writer;
  // Set after the writer is constructed, which initialises the STEP controller that defines this
  // setting, and before Transfer, which uses it.
  Interface_Static::SetCVal("write.step.unit", unit);
  const bool done = writer.Transfer(shape, STEPControl_AsIs) == IFSelect_RetDone &&
                    writer.Write(path.c_str()) == IFSelect_RetDone;
  Interface_Static::SetCVal("write.step.unit", "MM");
  return done;
}

bool writeIges(const TopoDS_Shape& shape, const std::string& path)
{
  IGESControl_Controller::Init();
  IGESControl_Writer writer("MM", 1);
  if (!writer.AddShape(shape))
  {
    return false;
  }
  // Completes the model from the shapes added so far, so it has to follow AddShape.
  writer.ComputeModel();
  return writer.Write(path.c_str());
}

TopoDS_Shape boxWithHole()
{
  const TopoDS_Shape box = BRepPrimAPI_MakeBox(40, 30, 20).Shape();
  // The drill runs from z = -1 to 21 through a box 20 high. Overshooting both sides keeps its end
  // caps off the box's faces, where coincident planes would make the cut ambiguous.
  const TopoDS_Shape drill =
      BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(20, 15, -1), gp_Dir(0, 0, 1)), 5, 22).Shape();
  return BRepAlgoAPI_Cut(box, drill).Shape();
}

TopoDS_Shape plate(int holes)
{
  const double pitch = 10;
  const TopoDS_Shape slab = BRepPrimAPI_MakeBox(holes * pitch, holes * pitch, 5).Shape();
  TopTools_ListOfShape tools;
  for (int i = 0; i < holes; ++i)
  {
    for (int j = 0; j < holes; ++j)
    {
      // Holes sit at the centres of 10 by 10 cells: for 3 holes a side, at 5, 15 and 25 on a slab
      // of 30. Radius 3 leaves 4 between neighbours and 2 to the rim.
      const gp_Ax2 axis(gp_Pnt((i + 0.5) * pitch, (j + 0.5) * pitch, -1), gp_Dir(0, 0, 1));
      tools.Append(BRepPrimAPI_MakeCylinder(axis, 3, 7).Shape());
    }
  }
  TopTools_ListOfShape arguments;
  arguments.Append(slab);
  // One cut takes all the drills as tools, instead of one cut per hole on an ever more complex
  // slab. Arguments and tools must both be set before Build.
  BRepAlgoAPI_Cut cut;
  cut.SetArguments(arguments);
  cut.SetTools(tools);
  cut.Build();
  return cut.Shape();
}
} // namespace

int main(int argc, char** argv)
{
  if (argc < 2)
  {
    std::fprintf(stderr, "usage: cad_seed_writer DIR [HOLES]\n");
    return 2;
  }
  // Without printers, OpenCASCADE's messages during the writes do not reach the console.
  Message::DefaultMessenger()->ChangePrinters().Clear();
  const std::string dir = argv[1];
  // The chain stops at the first failure: later files are not written, earlier ones stay in DIR.
  bool ok = writeStep(boxWithHole(), dir + "/box_with_hole.step") &&
            writeStep(BRepPrimAPI_MakeCylinder(10, 30).Shape(), dir + "/cylinder.step") &&
            writeStep(BRepPrimAPI_MakeSphere(8).Shape(), dir + "/sphere.step") &&
            writeStep(BRepPrimAPI_MakeBox(1, 2, 3).Shape(), dir + "/inch_box.step", "INCH") &&
            writeIges(boxWithHole(), dir + "/box_with_hole.igs") &&
            writeIges(BRepPrimAPI_MakeCylinder(10, 30).Shape(), dir + "/cylinder.igs");
  if (ok && argc > 2)
  {
    // The drill count grows with the square of the argument: 20 gives 400 holes.
    ok = writeStep(plate(std::atoi(argv[2])), dir + "/plate.step");
  }
  if (!ok)
  {
    std::fprintf(stderr, "cad_seed_writer: a model could not be written\n");
  }
  return ok ? 0 : 1;
}
