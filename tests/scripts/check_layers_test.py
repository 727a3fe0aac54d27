#!/usr/bin/python3
"""scripts/check-layers against a copy of the tree's sources: quiet on the
copy as it is, and naming the file or the target of each include and link
planted against its table.
"""
import pathlib
import shutil
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent

# A slice of the link graph as cmake --graphviz writes it: the stack behind
# its interface library, the device module, the port list and the windows.
NODES = ["stack_base", "stack_commport", "stack_modbus", "tarnvik_stack", "tarnvik_devicemap", "tarnvik_device",
         "tarnvik_ports", "tarnvik_app", "tarnvikctl", "test_commport", "Qt6::Widgets"]
SHAPES = {"tarnvik_stack": "pentagon", "tarnvikctl": "egg", "test_commport": "egg", "Qt6::Widgets": "doubleoctagon"}
LINKS = [("stack_commport", "stack_base"), ("stack_modbus", "stack_commport"), ("tarnvik_stack", "stack_modbus"),
         ("tarnvik_device", "tarnvik_stack"), ("tarnvik_device", "tarnvik_devicemap"),
         ("tarnvik_ports", "tarnvik_devicemap"), ("tarnvik_ports", "stack_modbus"), ("tarnvik_app", "tarnvik_device"),
         ("tarnvik_app", "tarnvik_ports"), ("tarnvik_app", "Qt6::Widgets"), ("tarnvikctl", "tarnvik_device"),
         ("test_commport", "stack_commport")]


def graph(links, extra_nodes=()):
    nodes = NODES + list(extra_nodes)
    lines = ['digraph "Tarnvik" {']
    lines += [f'    "node{i}" [ label = "{n}", shape = {SHAPES.get(n, "octagon")} ];' for i, n in enumerate(nodes)]
    lines += [f'    "node{nodes.index(a)}" -> "node{nodes.index(b)}" [ style = dotted ] // {a} -> {b}'
              for a, b in links]
    return "\n".join(lines + ["}"]) + "\n"


# (file, line planted at its end, what the check says of it)
INCLUDE_PLANTS = [
    ("commport/CommPortTypes.cpp", "#include <QString>",
     "commport/CommPortTypes.cpp: includes <QString>, but commport/ is without Qt"),
    ("app/device/DeviceMap.cpp", "#include <QtCore/QList>",
     "app/device/DeviceMap.cpp: includes <QtCore/QList>, but app/device/ is without Qt"),
    ("app/model/Profile.cpp", '#include "commport/IOLog.h"',
     "app/model/Profile.cpp: includes commport/IOLog.h, which app/model/ may not reach"),
    # The port list may take the map of the device module, not the module.
    ("app/ports/PortLister.cpp", '#include "app/device/DataModule1.h"',
     "app/ports/PortLister.cpp: includes app/device/DataModule1.h, which app/ports/ may not reach"),
]

# (link added to the graph, what the check says of it)
LINK_PLANTS = [
    (("stack_commport", "tarnvik_device"), "target stack_commport links tarnvik_device, which commport/ may not reach"),
    (("tarnvik_ports", "tarnvik_device"), "target tarnvik_ports links tarnvik_device, which app/ports/ may not reach"),
    (("tarnvik_device", "Qt6::Widgets"), "target tarnvik_device links Qt6::Widgets, but app/device/ is without Qt"),
    (("tarnvikctl", "Qt6::Widgets"), "target tarnvikctl links Qt6::Widgets, but ctl/ is without Qt"),
    (("stack_modbus", "mystery"), "target mystery: no place in the table (TARGETS)"),
]


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="check-layers-"))
        self.addCleanup(shutil.rmtree, self.work)
        files = subprocess.run(["git", "ls-files", "*.h", "*.cpp"], cwd=ROOT, capture_output=True, text=True,
                               check=True).stdout.split()
        for f in files + ["scripts/check-layers"]:
            (self.work / f).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / f, self.work / f)
        subprocess.run(["git", "init", "-q"], cwd=self.work, check=True)
        subprocess.run(["git", "add", "."], cwd=self.work, check=True)

    def check(self, *args):
        run = subprocess.run([str(self.work / "scripts/check-layers"), *args], capture_output=True, text=True)
        return run.returncode, run.stderr

    def plant_graph(self, links, extra_nodes=()):
        path = self.work / "graph.dot"
        path.write_text(graph(links, extra_nodes))
        return str(path)

    def test_quiet_on_the_tree_as_it_is(self):
        self.assertEqual(self.check("--graph", self.plant_graph(LINKS)), (0, ""))

    def test_names_each_include_against_the_table(self):
        for f, line, _ in INCLUDE_PLANTS:
            with open(self.work / f, "a", encoding="utf-8") as out:
                out.write(line + "\n")
        code, err = self.check()
        self.assertEqual(code, 1)
        for _, _, said in INCLUDE_PLANTS:
            self.assertIn(f"check-layers: {said}\n", err)
        self.assertEqual(len(err.splitlines()), len(INCLUDE_PLANTS), err)

    def test_a_source_outside_every_row_fails(self):
        (self.work / "app/Stray.cpp").write_text("int Stray;\n")
        subprocess.run(["git", "add", "app/Stray.cpp"], cwd=self.work, check=True)
        self.assertEqual(self.check(), (1, "check-layers: app/Stray.cpp: no row of the table covers it\n"))

    def test_names_each_link_against_the_table(self):
        code, err = self.check("--graph", self.plant_graph(LINKS + [link for link, _ in LINK_PLANTS], ["mystery"]))
        self.assertEqual(code, 1)
        for _, said in LINK_PLANTS:
            self.assertIn(f"check-layers: {said}\n", err)
        self.assertEqual(len(err.splitlines()), len(LINK_PLANTS), err)


if __name__ == "__main__":
    unittest.main()
