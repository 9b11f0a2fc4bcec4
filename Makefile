# The two everyday commands: `make run` and `make test`; `make windows` cross-builds the
# Windows program.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup configure build run test deb clean windows windows-installer

all: build

# Package sets beyond what building and running need (scripts/setup): make test adds the
# test tools, make deb the packaging tools.
SETUP_SETS ?=
setup:
	@scripts/setup $(SETUP_SETS)

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds the program and what it needs only (no tests, no benchmarks), then starts it on the
# simulated ergometer unless ARGS chooses (build/kelvane alone serves the monitors on USB).
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kelvane
	$(BUILD_DIR)/kelvane $(if $(findstring --simulate,$(ARGS))$(findstring --replay,$(ARGS)),,--simulate) $(ARGS)

test: SETUP_SETS = test deb
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

# build-win/kelvane.exe with help.rtf beside it: mingw-w64, static, only system DLLs imported.
# JsonCpp, hidapi's Windows back end and libmosquitto's client library (without TLS) are
# compiled from Debian's source packages (Debian builds them for Linux only).
WIN_BUILD_DIR ?= build-win
WIN_JSONCPP_DIR = $(WIN_BUILD_DIR)/debian-src/libjsoncpp
WIN_HIDAPI_DIR = $(WIN_BUILD_DIR)/debian-src/hidapi
WIN_MOSQUITTO_DIR = $(WIN_BUILD_DIR)/debian-src/mosquitto
windows:
	@scripts/setup windows
	@scripts/debian-source libjsoncpp $(WIN_BUILD_DIR)/debian-src
	@scripts/debian-source hidapi $(WIN_BUILD_DIR)/debian-src
	@scripts/debian-source mosquitto $(WIN_BUILD_DIR)/debian-src
	@cmake -S . -B $(WIN_BUILD_DIR) -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-toolchain.cmake \
	  -DKELVANE_JSONCPP_SOURCE_DIR=$(abspath $(WIN_JSONCPP_DIR)) \
	  -DKELVANE_HIDAPI_SOURCE_DIR=$(abspath $(WIN_HIDAPI_DIR)) \
	  -DKELVANE_MOSQUITTO_SOURCE_DIR=$(abspath $(WIN_MOSQUITTO_DIR)) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(WIN_BUILD_DIR) -j $(JOBS)

# build/kelvane_<version>_<arch>.deb, from the install rules (cmake/KelvanePackage.cmake).
deb: SETUP_SETS = deb
deb: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kelvane
	@cd $(BUILD_DIR) && cpack -G DEB >/dev/null
	@ls $(BUILD_DIR)/kelvane_*.deb

# build-win/kelvane-setup-<version>.exe: the stripped program and its help, packed with NSIS
# (app/win32/installer/kelvane.nsi).
# The project's version (CMakeLists.txt), the one place it is set.
WIN_VERSION = $(shell sed -n 's/^project.kelvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
WIN_STAGE_DIR = $(WIN_BUILD_DIR)/installer-stage
windows-installer: windows
	@rm -rf $(WIN_STAGE_DIR)
	@mkdir -p $(WIN_STAGE_DIR)
	@x86_64-w64-mingw32-strip -o $(WIN_STAGE_DIR)/kelvane.exe $(WIN_BUILD_DIR)/kelvane.exe
	@cp $(WIN_BUILD_DIR)/help.rtf app/win32/icons/kelvane.ico $(WIN_STAGE_DIR)/
	@cat LICENSE app/win32/installer/third-party.txt | sed 's/$$/\r/' > $(WIN_STAGE_DIR)/LICENSE.txt
	@makensis -V2 -DVERSION=$(WIN_VERSION) -DSTAGE=$(abspath $(WIN_STAGE_DIR)) \
	  -DOUTFILE=$(abspath $(WIN_BUILD_DIR))/kelvane-setup-$(WIN_VERSION).exe app/win32/installer/kelvane.nsi
	@echo "$(WIN_BUILD_DIR)/kelvane-setup-$(WIN_VERSION).exe"

clean:
	rm -rf $(BUILD_DIR)
