# Precompiled headers: the Qt and standard headers nearly every source includes are
# parsed once for each kind of target instead of once for each source file. A small
# target of its own (a holder) builds each kind's header, and the targets of that kind
# reuse it (REUSE_FROM). A precompiled header is only taken by a compilation with the
# same flags and the same definitions of the macros its headers look at, so the kinds
# follow what the targets link: Qt Core alone; with Qt Network; with the
# windows; and for the tests, one a folder and set of libraries, since Qt Test looks at
# the folder (QT_TESTCASE_BUILDDIR) and at the Qt libraries linked (QT_NETWORK_LIB,
# QT_WIDGETS_LIB ...). A header the compiler cannot take is parsed as usual, so a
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
set(OSTRIK_PCH_LINK_core Qt6::Core)
set(OSTRIK_PCH_LINK_network Qt6::Core Qt6::Network Qt6::SerialBus)
set(OSTRIK_PCH_LINK_widgets Qt6::Core Qt6::Network Qt6::SerialBus Qt6::Widgets)
set(OSTRIK_PCH_HOLDER_SOURCE ${CMAKE_CURRENT_LIST_DIR}/PchHolder.cpp)

# The holder of one kind, linking those libraries for their definitions and include
# folders, made in the current folder when it is not there yet.
function(ostrik_pch_holder holder kind libraries)
    if(TARGET ${holder})
        return()
    endif()
    add_library(${holder} OBJECT ${OSTRIK_PCH_HOLDER_SOURCE})
    target_link_libraries(${holder} PRIVATE ${libraries})
    set_target_properties(${holder} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    ostrik_compile_flags(${holder})
    target_precompile_headers(${holder} PRIVATE ${OSTRIK_PCH_${kind}})
endfunction()

# The kind of a target that is no test, from what it links (linked before this is called).
function(ostrik_pch_kind target out)
    get_target_property(linked ${target} LINK_LIBRARIES)
    set(kind core)
    foreach(library IN LISTS linked)
        if(library MATCHES "^(app|ui|Qt6::Widgets)$")
            set(${out} widgets PARENT_SCOPE)
            return()
        elseif(library MATCHES "^(link|scancore|Qt6::Network|Qt6::SerialBus)$")
            set(kind network)
        endif()
    endforeach()
    set(${out} ${kind} PARENT_SCOPE)
endfunction()

function(ostrik_precompile target)
    if(NOT OSTRIK_PCH)
        return()
    endif()
    ostrik_pch_kind(${target} kind)
    ostrik_pch_holder(ostrik_pch_${kind} ${kind} "${OSTRIK_PCH_LINK_${kind}}")
    target_precompile_headers(${target} REUSE_FROM ostrik_pch_${kind})
endfunction()

# A test program: the holder of the tests of its folder that link the same libraries.
function(ostrik_precompile_test target)
    if(NOT OSTRIK_PCH)
        return()
    endif()
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    get_target_property(libraries ${target} LINK_LIBRARIES)
    string(MD5 key "${libraries}")
    string(SUBSTRING ${key} 0 8 key)
    set(holder ostrik_pch_${folder}_${key})
    ostrik_pch_holder(${holder} tests "${libraries}")
    target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()
