"""Crystal orientations from measured scattering vectors (indexing), in process.

The indexer of the Pelorin program over numpy arrays: the same numbers as the
program's result file, on several threads. See __init__.pyi for the API.
"""

from ._pelorin import (
    Crystal,
    Indexer,
    Results,
    Settings,
    available_cores,
    euler_to_matrix,
    misorientation,
    parse_header,
    read_header,
    read_patterns,
    read_results,
)

__all__ = [
    "Crystal",
    "Indexer",
    "Results",
    "Settings",
    "available_cores",
    "euler_to_matrix",
    "misorientation",
    "parse_header",
    "read_header",
    "read_patterns",
    "read_results",
]
