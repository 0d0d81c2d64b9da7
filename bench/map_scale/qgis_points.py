"""The points of the map-scale benchmark in QGIS, through its Python API:
writes them once to a GeoPackage (with its spatial index), or opens that
file as a QGIS layer and draws its whole extent into a picture of the given
size, or selects the points in a rectangle. Prints the time of the step
itself as "seconds N": opening the layer and drawing it, or the selection
alone (after QGIS has started and opened the layer).

Usage: qgis_points.py write GPKG POINTS
       qgis_points.py draw GPKG WIDTH HEIGHT PNG
       qgis_points.py select GPKG XMIN YMIN XMAX YMAX
"""
import os
import sys
import time


def write(path, points):
    from osgeo import ogr, osr
    driver = ogr.GetDriverByName("GPKG")
    source = driver.CreateDataSource(path)
    layer = source.CreateLayer("Poles", osr.SpatialReference(), ogr.wkbPoint)
    layer.CreateField(ogr.FieldDefn("NAME", ogr.OFTString))
    layer.CreateField(ogr.FieldDefn("BUILDSTATUS", ogr.OFTString))
    definition = layer.GetLayerDefn()
    layer.StartTransaction()
    for i in range(points):
        feature = ogr.Feature(definition)
        feature.SetField("NAME", f"pole {i}")
        feature.SetField("BUILDSTATUS", "built")
        point = ogr.Geometry(ogr.wkbPoint)
        point.AddPoint_2D(float(i % 1000), float(i // 1000))
        feature.SetGeometry(point)
        layer.CreateFeature(feature)
    layer.CommitTransaction()
    source = None


def main():
    step, path = sys.argv[1], sys.argv[2]
    if step == "write":
        write(path, int(sys.argv[3]))
        return
    from qgis.core import QgsApplication, QgsMapRendererParallelJob, QgsMapSettings, QgsRectangle, QgsVectorLayer
    from qgis.PyQt.QtCore import QSize
    app = QgsApplication([], False)
    app.initQgis()
    start = time.monotonic()
    layer = QgsVectorLayer(path + "|layername=Poles", "Poles", "ogr")
    if not layer.isValid():
        raise SystemExit(f"QGIS cannot open {path}")
    opened = time.monotonic()
    if step == "draw":
        settings = QgsMapSettings()
        settings.setLayers([layer])
        settings.setOutputSize(QSize(int(sys.argv[3]), int(sys.argv[4])))
        settings.setExtent(layer.extent())
        job = QgsMapRendererParallelJob(settings)
        job.start()
        job.waitForFinished()
        job.renderedImage().save(sys.argv[5])
    else:
        xmin, ymin, xmax, ymax = map(float, sys.argv[3:7])
        layer.selectByRect(QgsRectangle(xmin, ymin, xmax, ymax))
        print("selected", layer.selectedFeatureCount())
        start = opened  # the selection alone, as the window's is timed
    print("seconds", time.monotonic() - start, flush=True)
    # QGIS's own teardown is left out: exitQgis, or the interpreter's exit,
    # crashes in Debian's build once a layer was drawn.
    os._exit(0)


main()
