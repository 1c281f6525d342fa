# `pip install .` at the checkout's root builds the package of python/.
import runpy

runpy.run_path("python/setup.py", run_name="__main__")
