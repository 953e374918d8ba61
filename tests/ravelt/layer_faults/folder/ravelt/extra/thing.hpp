// A folder that has no floor.
#pragma once
