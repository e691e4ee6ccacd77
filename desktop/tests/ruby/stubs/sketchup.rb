# frozen_string_literal: true

# A small stand-in for the SketchUp Ruby API: just what the Tarn Library
# plug-in calls, recording what it was asked to do. Loaded in place of
# SketchUp's own sketchup.rb.

$loaded_files ||= []

def file_loaded?(name)
  $loaded_files.include?(name)
end

def file_loaded(name)
  $loaded_files << name unless $loaded_files.include?(name)
end

module Geom
  Point3d = Struct.new(:x, :y, :z)

  class Transformation
    attr_reader :origin

    def initialize(origin = Point3d.new(0, 0, 0))
      @origin = origin
    end
  end
end

module Sketchup
  class Face; end

  Bounds = Struct.new(:min, :width)

  class ComponentDefinition
    attr_reader :name, :entities, :bounds, :observers

    def initialize(name, entities, bounds)
      @name = name
      @entities = entities
      @bounds = bounds
      @observers = []
    end

    def add_observer(observer)
      @observers << observer
      true
    end

    def remove_observer(observer)
      @observers.delete(observer)
      true
    end
  end

  class ComponentInstance
    attr_accessor :definition, :transformation, :layer

    def initialize(definition, transformation)
      @definition = definition
      @transformation = transformation
    end
  end

  class Entities
    include Enumerable

    def initialize(items = [])
      @items = items
    end

    def each(&block)
      @items.each(&block)
    end

    def add_instance(definition, transformation)
      instance = ComponentInstance.new(definition, transformation)
      @items << instance
      instance
    end
  end

  # Model files of the stand-in are small text files: "faces=N width=W
  # min_x=X", optionally "nested=M" (a nested component with M faces);
  # "corrupt" makes the load fail as SketchUp does for a damaged file.
  class DefinitionList
    attr_reader :loaded

    def initialize
      @loaded = []
    end

    def load(path)
      text = File.read(path)
      raise IOError, 'Invalid file' if text.include?('corrupt')

      values = text.scan(/(\w+)=([-\d.]+)/).to_h
      items = Array.new(values.fetch('faces', '0').to_i) { Face.new }
      if values['nested']
        inner = ComponentDefinition.new('inner', Entities.new(Array.new(values['nested'].to_i) { Face.new }),
                                        Bounds.new(Geom::Point3d.new(0, 0, 0), 1.0))
        items << ComponentInstance.new(inner, Geom::Transformation.new)
      end
      definition = ComponentDefinition.new(File.basename(path, '.*'), Entities.new(items),
                                           Bounds.new(Geom::Point3d.new(values.fetch('min_x', '0').to_f, 0, 0),
                                                      values.fetch('width', '10').to_f))
      @loaded << definition
      definition
    end
  end

  Layer = Struct.new(:name)

  class Layers
    attr_reader :added

    def initialize
      @layers = {}
      @added = []
    end

    def [](name)
      @layers[name]
    end

    def add(name)
      @added << name
      @layers[name] ||= Layer.new(name)
    end
  end

  class Selection
    attr_reader :items

    def initialize
      @items = []
    end

    def clear
      @items.clear
    end

    def add(item)
      @items << item
    end
  end

  class Model
    attr_accessor :title
    attr_reader :definitions, :layers, :active_entities, :selection, :operations, :placed

    def initialize(title = '')
      @title = title
      @definitions = DefinitionList.new
      @layers = Layers.new
      @active_entities = Entities.new
      @selection = Selection.new
      @operations = []
      @placed = []
    end

    def start_operation(name, _disable_ui = false)
      @operations << [:start, name]
      true
    end

    def commit_operation
      @operations << [:commit]
      true
    end

    def abort_operation
      @operations << [:abort]
      true
    end

    def place_component(definition, repeat = false)
      @placed << [definition, repeat]
      self
    end

    # What SketchUp does when the user clicks with a component on the cursor.
    def click_to_place
      definition, = @placed.last
      instance = active_entities.add_instance(definition, Geom::Transformation.new)
      definition.observers.dup.each { |o| o.onComponentInstanceAdded(definition, instance) }
      instance
    end
  end

  class << self
    attr_accessor :active_model, :version, :extensions, :observers

    def register_extension(extension, load)
      (@extensions ||= []) << [extension, load]
      true
    end

    def add_observer(observer)
      (@observers ||= []) << observer
      true
    end
  end
  self.version = '24.0.553'
  self.active_model = Model.new
end

module UI
  class << self
    attr_reader :timers

    def start_timer(seconds, repeat, &block)
      (@timers ||= []) << [seconds, repeat, block]
      @timers.size
    end
  end
end
