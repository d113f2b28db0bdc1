# Precompiled headers: the Qt and standard headers nearly every source includes are
# parsed once for each kind of target instead of once for each source file. A small
# target of its own (a holder) builds each kind's header, and the targets of that kind
# reuse it (REUSE_FROM). A precompiled header is only taken by a compilation with the
# same flags and the same macro definitions on the command line, so a holder links the
# same Qt libraries as the targets that reuse it (each defines its QT_<NAME>_LIB). Qt
# Test also defines the test's build and source folders (QT_TESTCASE_BUILDDIR and
# QT_TESTCASE_SOURCEDIR, for QFINDTESTDATA); every test target gets the same ones
# (ostrik_test_folders), so that all tests with the same Qt libraries share one header
# whatever their folder. A header the compiler cannot take is parsed as usual, so a
# mismatch costs time, never correctness (-Winvalid-pch tells of it).
option(OSTRIK_PCH "Precompile the Qt headers" ON)

set(OSTRIK_PCH_core
    <QtCore/QByteArray> <QtCore/QElapsedTimer> <QtCore/QFile> <QtCore/QHash> <QtCore/QList>
    <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QTimer> <QtCore/QVariant>
    <algorithm> <chrono> <functional> <memory> <optional> <vector>)
set(OSTRIK_PCH_network ${OSTRIK_PCH_core}
    <QtNetwork/QHostAddress> <QtNetwork/QTcpSocket> <QtNetwork/QUdpSocket>)
set(OSTRIK_PCH_widgets ${OSTRIK_PCH_network}
    <QtWidgets/QDialog> <QtWidgets/QHeaderView> <QtWidgets/QLabel> <QtWidgets/QPushButton>
    <QtWidgets/QTableView> <QtWidgets/QWidget>)
set(OSTRIK_PCH_tests ${OSTRIK_PCH_core}
    <QtCore/QTemporaryDir> <QtTest/QSignalSpy> <QtTest/QTest>)
set(OSTRIK_PCH_HOLDER_SOURCE ${CMAKE_CURRENT_LIST_DIR}/PchHolder.cpp)

# Qt Test takes the build folder from a target property when one is set, the source
# folder always from the target's own folder: both from a property here.
get_target_property(ostrik_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
list(TRANSFORM ostrik_test_definitions REPLACE "^QT_TESTCASE_SOURCEDIR=.*$"
    "QT_TESTCASE_SOURCEDIR=\"$<IF:$<BOOL:$<TARGET_PROPERTY:QT_TESTCASE_SOURCEDIR>>,$<TARGET_PROPERTY:QT_TESTCASE_SOURCEDIR>,$<TARGET_PROPERTY:SOURCE_DIR>>\"")
set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${ostrik_test_definitions}")

# The folders QFINDTESTDATA searches, the same for every target that links Qt Test: the
# tests' folders of the source and the build tree.
function(ostrik_test_folders target)
    set_target_properties(${target} PROPERTIES
        QT_TESTCASE_SOURCEDIR ${PROJECT_SOURCE_DIR}/tests QT_TESTCASE_BUILDDIR ${PROJECT_BINARY_DIR}/tests)
endfunction()

# The Qt libraries a target links, directly or through the tool's own libraries.
function(ostrik_qt_libraries target out)
    get_target_property(linked ${target} LINK_LIBRARIES)
    set(found)
    set(pending ${linked})
    set(seen)
    while(pending)
        list(POP_FRONT pending library)
        if(library IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${library})
        if(library MATCHES "^Qt6::")
            list(APPEND found ${library})
        elseif(TARGET ${library})
            get_target_property(imported ${library} IMPORTED)
            if(NOT imported)
                get_target_property(interface ${library} INTERFACE_LINK_LIBRARIES)
                if(interface)
                    list(APPEND pending ${interface})
                endif()
            endif()
        endif()
    endwhile()
    list(REMOVE_DUPLICATES found)
    list(SORT found)
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# Precompiled headers for a target whose libraries are linked: the holder of its kind,
# made when it is not there yet; a target that links Qt Test gets the tests' folders.
function(ostrik_precompile target)
    ostrik_qt_libraries(${target} libraries)
    if(NOT libraries)
        return()
    endif()
    if("Qt6::Test" IN_LIST libraries)
        ostrik_test_folders(${target})
    endif()
    if(NOT OSTRIK_PCH)
        return()
    endif()
    if("Qt6::Test" IN_LIST libraries)
        set(kind tests)
    elseif("Qt6::Widgets" IN_LIST libraries)
        set(kind widgets)
    elseif("Qt6::Network" IN_LIST libraries)
        set(kind network)
    else()
        set(kind core)
    endif()
    string(MD5 key "${libraries}")
    string(SUBSTRING ${key} 0 8 key)
    set(holder ostrik_pch_${kind}_${key})
    if(NOT TARGET ${holder})
        add_library(${holder} OBJECT ${OSTRIK_PCH_HOLDER_SOURCE})
        target_link_libraries(${holder} PRIVATE ${libraries})
        set_target_properties(${holder} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
        ostrik_compile_flags(${holder})
        if(kind STREQUAL "tests")
            ostrik_test_folders(${holder})
        endif()
        target_precompile_headers(${holder} PRIVATE ${OSTRIK_PCH_${kind}})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()
