# Runs data/generate_tables.cmake on small lists and checks its output or its
# refusal. cmake -DGENERATOR=<script> -DWORK=<scratch folder> -P generator_check.cmake

cmake_minimum_required(VERSION 3.20)

# Writes the four lists of a case; an argument left empty gives a list with
# its header only. Lines are given with '/' between them.
function(write_lists dir appearance creation templates maps)
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  foreach(pair "appearance_slots.csv|class_id,slot|${appearance}"
               "creation_items.csv|template_id,class_id|${creation}"
               "item_templates.csv|template_id,class_id|${templates}"
               "maps.csv|context_id,name,map_number,region|${maps}")
    string(REPLACE "|" ";" parts "${pair}")
    list(GET parts 0 file)
    list(GET parts 1 header)
    list(LENGTH parts n)
    set(body "")
    if(n GREATER 2)
      list(GET parts 2 body)
      string(REPLACE "/" "\n" body "${body}")
    endif()
    file(WRITE "${dir}/${file}" "${header}\n${body}\n")
  endforeach()
endfunction()

# want: "ok" with expected substrings, or "fail" with a substring of the error.
function(check name want needles)
  set(out "${WORK}/${name}.cpp")
  execute_process(COMMAND ${CMAKE_COMMAND} -DDATA_DIR=${WORK}/${name} -DOUTPUT=${out} -P ${GENERATOR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(problem "")
  if(want STREQUAL "ok")
    if(NOT rc EQUAL 0)
      set(problem "failed: ${stderr}")
    else()
      file(READ "${out}" text)
      foreach(needle IN LISTS needles)
        string(FIND "${text}" "${needle}" at)
        if(at EQUAL -1)
          set(problem "output lacks '${needle}'")
        endif()
      endforeach()
    endif()
  else()
    if(rc EQUAL 0)
      set(problem "accepted a bad list")
    else()
      string(REGEX REPLACE "[ \t\r\n]+" " " stderr "${stderr}")
      string(FIND "${stderr}" "${needles}" at)
      if(at EQUAL -1)
        set(problem "error lacks '${needles}': ${stderr}")
      endif()
    endif()
  endif()
  if(problem)
    message(SEND_ERROR "case ${name}: ${problem}")
  else()
    message(STATUS "case ${name}: passed")
  endif()
endfunction()

set(okMap "1115,characterselection,0,0")

write_lists("${WORK}/empty" "" "" "" "")
check(empty ok "kAppearanceSlotRowsCount = 0;kItemTemplateRowsCount = 0;kMapRowsCount = 0;{0u, 0u}")

# Leading zeros must not reach C++ as octal; CR line ends and comments are fine.
write_lists("${WORK}/plain" "007,013\r/#comment/" "36,3663" "8,1/4294967295,4294967295" "${okMap}/1220,map one.b-2,65535,255")
check(plain ok "{7u, 13u};{36u, 3663u};{4294967295u, 4294967295u};{1220u, \"map one.b-2\", 65535u, 255u}")

write_lists("${WORK}/letters" "12x,1" "" "" "${okMap}")
check(letters fail "appearance_slots.csv:2")

write_lists("${WORK}/toolarge" "" "" "4294967296,1" "${okMap}")
check(toolarge fail "item_templates.csv:2")

write_lists("${WORK}/fields" "" "36,3663,1" "" "${okMap}")
check(fields fail "creation_items.csv:2")

write_lists("${WORK}/quote" "" "" "" "${okMap}/1220,bad\"name,1,0")
check(quote fail "maps.csv:3")

write_lists("${WORK}/mapnumber" "" "" "" "1220,x,65536,0")
check(mapnumber fail "maps.csv:2")

write_lists("${WORK}/longname" "" "" "" "1220,aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa,1,0")
check(longname fail "longer than 63")

write_lists("${WORK}/header" "" "" "" "")
file(WRITE "${WORK}/header/maps.csv" "id,name\n")
check(header fail "the first line must be")

# The item properties list: optional, its rows checked against the templates.
set(propertyHeader "template_id,kind,category,required_level,max_stack,armor_regen,armor,clip_size,fire_mode,fire_action,ammo_per_shot,damage_min,damage_max,ammo_template")
function(write_properties name body)
  write_lists("${WORK}/${name}" "" "" "8,1/10,4/20000497,20000089" "${okMap}")
  string(REPLACE "/" "\n" body "${body}")
  file(WRITE "${WORK}/${name}/item_properties.csv" "${propertyHeader}\n${body}\n")
endfunction()

write_properties(props "#weapon, then its ammunition/010,1,3,0,1,0,0,30,1,133,-1,5,9,20000497/20000497,0,2,0,500,0,0,0,0,0,0,0,0,0")
check(props ok "kItemPropertyRowsCount = 2;{10u, 1, 3, 0, 1, 0, 0, 30, 1, 133, -1, 5, 9, 20000497u};{20000497u, 0, 2, 0, 500,")
write_properties(propsUnknown "9,1,3,0,1,0,0,30,1,133,1,5,9,0")
check(propsUnknown fail "item_properties.csv:2: template 9 is not in the item templates list")
write_properties(propsAmmo "10,1,3,0,1,0,0,30,1,133,1,5,9,11")
check(propsAmmo fail "item_properties.csv:2: ammo_template 11 is not in the item templates list")
write_properties(propsCategory "10,1,6,0,1,0,0,30,1,133,1,5,9,0")
check(propsCategory fail "item_properties.csv:2: category must be 1 to 5")
write_properties(propsDamage "10,1,3,0,1,0,0,30,1,133,1,9,5,0")
check(propsDamage fail "item_properties.csv:2: damage_min is above damage_max")
write_properties(propsShot "10,1,3,0,1,0,0,30,1,133,-129,5,9,0")
check(propsShot fail "item_properties.csv:2: ammo_per_shot must be -128 to 127")
write_properties(propsLetters "10,1,3,0,x,0,0,30,1,133,1,5,9,0")
check(propsLetters fail "item_properties.csv:2: max_stack 'x' is not a whole number")
